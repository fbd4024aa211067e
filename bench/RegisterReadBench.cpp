// One probe register read as a client makes it: MmrAccesProbe on the session's capture port of
// the real server in this process (client mode, its log on, a simulated probe on the simulated
// USB bus, its link up after a project file), through the engine's queue, capture control, the
// hardware unit, the KCom encoder, the host mailbox, the probe software's loop, the USB link
// to the simulated FPGA and back through the KCom reader.
//
// The stages are measured in the same run by cutting the road shorter, one read after the
// other on an otherwise idle server:
//   rpc     the read over gRPC, as a client makes it;
//   queue   the same command put into the engine's queue directly (no gRPC);
//   unit    the same command run by a hardware unit of the benchmark's own over the probe's
//           encoder (no queue, no handler chain);
//   encode  the command's KCom frame built and copied as the mailbox copies it (no probe);
//   chain   capture control's look at the command, which it leaves to the hardware unit;
// and, for every read, the moment its reply reaches the end of the server's message routing
// (the probe interface's last receiver) and the number of transfers on the USB pipes. After
// the server has stopped, the same simulated probe is opened on its own, and register reads
// from the probe software's side of the USB link give the link's round trip.
//
// Target: the read over gRPC under 1 ms at p50.

#include "base/KsCmdSink.h"
#include "bench/BenchSupport.h"
#include "bench/InProcessServer.h"
#include "capture/CaptureControl.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/embsw/FpgaLinkUsb.h"
#include "hwlink/msg/Hw2KcMmrAccess.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "hwlink/unit/HwUnit.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "platform/usbplug/SimUsbPlug.h"
#include "probes/HwRouter.h"
#include "probes/ProbesIntf.h"
#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/RegBlock.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsGrpcServiceBase.h"

#include <QCryptographicHash>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>

namespace {

using Stub = zelGrpc::ZelGrpc::Stub;

constexpr double kTargetNs = 1e6;
// Longer than the loop's idle back-off takes to reach its longest sleep.
constexpr std::chrono::milliseconds kColdGap{3500};
constexpr quint64 kRate = 10312500000ull; // the simulated probe's lanes run at it
constexpr const char* kClient = "{3d0c5f2e-8a41-4c7b-b1f5-6e2a9d7c4b10}";

template <typename Req, typename Rep>
bool Call(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*), const Req& req,
          Rep& reply)
{
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    return (stub.*rpc)(&context, req, &reply).ok();
}

// The road to a capture port with a link up: the default user, the first default session
// opened to all and taken up, a project file for its first logical unit.
quint16 TakeUpSession(bench::InProcessServer& server)
{
    FILE* out = bench::Out();
    auto management = zelGrpc::ZelGrpc::NewStub(bench::OwnChannel(5000));
    zelGrpc::ConnectUserRequest connect;
    connect.set_username("user");
    connect.set_password(QCryptographicHash::hash("user", QCryptographicHash::Sha512).toHex().toStdString());
    connect.set_ipaddress("127.0.0.1");
    connect.set_portnr(5000);
    zelGrpc::ConnectUserReply connected;
    if (!Call(*management, &Stub::ConnectUser, connect, connected) || !connected.success()) {
        std::fprintf(out, "ConnectUser failed\n");
        return 0;
    }
    zelGrpc::GetSessionInfoRequest byIndex;
    byIndex.set_byindex(true);
    byIndex.set_index(0);
    zelGrpc::GetSessionInfoReply info;
    if (!Call(*management, &Stub::GetSessionInfo, byIndex, info) || !info.success() ||
        info.sessioninfo().logicalunit_size() == 0) {
        std::fprintf(out, "GetSessionInfo failed\n");
        return 0;
    }
    const quint32 session = info.sessioninfo().uuid();
    const quint32 logicalUnit = info.sessioninfo().logicalunit(0).uuid();
    zelGrpc::SessionUpdateRequest update;
    update.mutable_sessionupdate()->set_uuid(session);
    update.mutable_sessionupdate()->set_name(info.sessioninfo().name());
    update.mutable_usersupdate()->set_allowallusers(true);
    zelGrpc::SessionUpdateReply updated;
    if (!Call(*management, &Stub::SessionUpdate, update, updated) || !updated.success()) {
        std::fprintf(out, "SessionUpdate failed\n");
        return 0;
    }
    zelGrpc::SessionUseRequest use;
    use.set_sessionuuid(session);
    use.set_username("user");
    use.set_connect(true);
    use.set_clientname("register read bench");
    use.set_clientuuid(kClient);
    zelGrpc::SessionUseReply taken;
    if (!Call(*management, &Stub::SessionUse, use, taken) || !taken.success() || taken.portnr() < 6001) {
        std::fprintf(out, "SessionUse failed\n");
        return 0;
    }
    const quint16 port = quint16(taken.portnr());
    auto unit = zelGrpc::ZelGrpc::NewStub(bench::OwnChannel(port));
    zelGrpc::SendProjectFileRequest project;
    project.set_sessionuuid(session);
    project.set_logicalunituuid(logicalUnit);
    project.set_filename("design.prj");
    project.set_filecontent("project");
    project.set_txlanerate(kRate);
    project.set_rxlanerate(kRate);
    project.set_nroflanes(4);
    project.set_xceivertype("gtyup");
    project.set_xceiverequal(zelGrpc::SendProjectFileRequest::DFE);
    project.add_memorysegment()->set_size(256);
    project.set_ipuuid("ffeeddcc-bbaa-9988-7766-554433221100");
    zelGrpc::SendProjectFileReply sent;
    if (!Call(*unit, &Stub::SendProjectFile, project, sent) || !sent.success()) {
        std::fprintf(out, "SendProjectFile failed\n");
        return 0;
    }
    if (!server.WaitForLine(QRegularExpression("Link \\d+ up and running\\."), 30000)) {
        std::fprintf(out, "the link did not come up\n");
        return 0;
    }
    return port;
}

HwCmdMmrAccess* NewRead()
{
    auto* cmd = new HwCmdMmrAccess;
    cmd->setProbeAccess(true);
    cmd->setBank(0);
    cmd->setAccessType(0);
    cmd->setAddress(0);
    return cmd;
}

// Where the replies of the probe's register reads are seen: at the end of the server's
// routing of each message, on the KCom reader's thread.
struct ReplyClock
{
    std::atomic<double> lastNs{0};
    std::atomic<double> queuedNs{0};              // the service has queued the command
    std::atomic<HwUnit*> unit{nullptr};           // the benchmark's own, while it reads
    std::atomic<KsEngineHwUnit*> engine{nullptr}; // the session's, once it exists
};

// The first receiver of the probe interface's router: stamps every register reply, and hands
// it to the benchmark's own unit or on to the session's engine, whichever waits for it.
class ReplyTap : public HwRouter::Receiver
{
public:
    explicit ReplyTap(ReplyClock& clock) : clock(clock) {}

    bool Holds(const HwRouteKey& key) const override
    {
        HwUnit* unit = clock.unit.load();
        KsEngineHwUnit* engine = clock.engine.load();
        return (unit && unit->Holds(key)) || (engine && engine->Holds(key));
    }
    std::unique_ptr<HwMsg> TakeMsg(std::unique_ptr<HwMsg> msg) override
    {
        if (msg->getType() == HwMsgMmrAccess::kType)
            clock.lastNs = bench::NowNs();
        HwUnit* unit = clock.unit.load();
        if (unit && unit->Holds(HwRouteKey::Of(*msg))) {
            unit->HwMsgHandler(msg.get());
            return msg->getHandled() ? nullptr : std::move(msg);
        }
        KsEngineHwUnit* engine = clock.engine.load();
        return engine ? engine->TakeMsg(std::move(msg)) : std::move(msg);
    }
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override
    {
        if (KsEngineHwUnit* engine = clock.engine.load())
            engine->TakeCmd(std::move(cmd));
    }
    void DetachProbe() override {}

private:
    ReplyClock& clock;
};

// The commands the probe took on its USB pipe 0x02 since its call log was cleared.
uint64_t UsbTransfers(const std::shared_ptr<SimUsbProbe>& probe)
{
    return probe ? probe->CountCalls(SimUsbProbe::Call::WritePipe, SimUsbProbe::kOutPipe) : 0;
}

struct PhaseFigures
{
    bench::Latencies total;
    bench::Latencies toQueued;  // start to the command queued by the service
    bench::Latencies toReply;   // start to the reply's routing end
    bench::Latencies fromReply; // the reply's routing end to the caller's wake-up
    double usbPerRead = 0;
    uint64_t failed = 0;
};

// Reads one after the other; with a gap, each read waits a pseudo-random time up to it first
// (outside the measurement), so that it meets the probe software's loop anywhere in a cycle.
template <typename Read>
PhaseFigures RunPhase(int reads, ReplyClock& clock, const std::shared_ptr<SimUsbProbe>& probe, Read read,
                      double maxGapNs = 0)
{
    PhaseFigures f;
    for (int i = 0; i < 50; ++i)
        read();
    // The probe's call log keeps its newest entries only: counted from empty, a phase's
    // commands fit in it.
    if (probe)
        probe->ClearCalls();
    uint32_t x = 12345;
    for (int i = 0; i < reads; ++i) {
        if (maxGapNs > 0) {
            x = x * 1664525u + 1013904223u;
            const double until = bench::NowNs() + maxGapNs * double(x >> 8) / double(1u << 24);
            while (bench::NowNs() < until) {
            }
        }
        clock.lastNs = 0;
        clock.queuedNs = 0;
        const double start = bench::NowNs();
        const bool ok = read();
        const double end = bench::NowNs();
        const double reply = clock.lastNs;
        const double queued = clock.queuedNs;
        if (queued >= start && queued <= end)
            f.toQueued.Add(queued - start);
        if (!ok)
            ++f.failed;
        f.total.Add(end - start);
        if (reply >= start && reply <= end) {
            f.toReply.Add(reply - start);
            f.fromReply.Add(end - reply);
        }
    }
    f.usbPerRead = double(UsbTransfers(probe)) / double(reads);
    return f;
}

int KComFrameSink(void* context, const uint8_t* bytes, uint32_t length)
{
    // As the local probe's send does: the frame becomes a mailbox message's payload.
    auto* msg = static_cast<HostMboxMsg*>(context);
    msg->setType(MboxMsg::kTypeKComCmd);
    msg->SetPayload(bytes, length);
    return 0;
}

double EncodeNs(int count)
{
    KComIntf encoder;
    HostMboxMsg msg;
    encoder.SetSendCallback(KComFrameSink, &msg);
    std::unique_ptr<HwCmdMmrAccess> cmd(NewRead());
    const double start = bench::NowNs();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<KComCmd> kcom = Hw2KcMmrAccess().ToKComCmd(*cmd);
        encoder.Encode(*kcom);
    }
    return (bench::NowNs() - start) / count;
}

// The register access's log line as the handler emits it, on the calling thread: the text and
// its hand-over to the log's thread (the writing itself is done there).
double LogEmitNs(KsGrpcServiceBase* service, int count)
{
    const double start = bench::NowNs();
    for (int i = 0; i < count; ++i)
        emit service->Log(
            QString("KsGrpcServiceHwUnit::MmrAccesProbe\nbank : 0x%1\nindex : 0x%2\n\ntype : 0x%3\nmode : "
                    "0x%4\n\naddr : 0x%5\ndata : 0x%6\nmask : 0x%7\n\n")
                .arg(QString::number(0, 16), QString::number(0, 16), QString::number(0, 16),
                     QString::number(0, 16), QString::number(0, 16), QString::number(0, 16),
                     QString::number(0, 16)),
            VelLog::Info, false);
    return (bench::NowNs() - start) / count;
}

double ChainNs(CaptureControl* control, int count)
{
    std::unique_ptr<HwCmdMmrAccess> cmd(NewRead());
    const double start = bench::NowNs();
    for (int i = 0; i < count; ++i)
        control->HandleCmd(cmd.get());
    const double ns = (bench::NowNs() - start) / count;
    return cmd->isHandled() ? -1 : ns;
}

// The USB link's round trip as the probe software sees it: register reads from the software's
// thread through the link's register window, on the simulated probe alone.
bool UsbRoundTrip(int count, bench::Latencies& latencies)
{
    UsbDriverIntfFtdi driver;
    if (driver.Open().HasError())
        return false;
    std::atomic<bool> measured{false};
    FpgaLinkUsb link([&](HostTxQueue&, RegBlock& regs, HostMboxDrv&, IpMboxDrv&, IpRegBlock&,
                         std::atomic<uint8_t>& started, std::atomic<uint8_t>& running,
                         const EmbSwHooks& hooks) {
        running = 1;
        started = 1;
        if (hooks.running)
            hooks.running();
        regs.SelectArea(RegBlock::kPlatformArea, 0);
        for (int i = 0; i < 50; ++i)
            regs.Read(0);
        for (int i = 0; i < count; ++i) {
            const double start = bench::NowNs();
            int status = 0;
            regs.Read(0, status);
            latencies.Add(bench::NowNs() - start);
        }
        measured = true;
        while (running.load() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return uint32_t(0);
    });
    link.SetUsbDriver(&driver);
    const bool opened = !link.Open().HasError();
    while (opened && !measured)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    link.Close();
    driver.Close();
    return opened;
}

void Usage(FILE* to)
{
    std::fprintf(
        to, "Usage: register_read_bench [--reads N] [--rounds R] [--cold C] [--no-log]\n"
            "  Probe register reads (MmrAccesProbe) on a capture port of the server in this process,\n"
            "  N per stage and round (default 2000), R rounds (default 3), with the stages of the road\n"
            "  measured beside them; then C reads 3.5 s apart (default 6), each followed by a LastError\n"
            "  3.5 s later (gRPC alone after the same idle time). --no-log runs the server without its\n"
            "  log, for a comparison (the program always logs).\n");
}

double Us(double ns)
{
    return ns / 1e3;
}

} // namespace

int main(int argc, char** argv)
{
    int reads = 2000;
    int rounds = 3;
    int coldReads = 6;
    bool logging = true;
    const char* const name = "register_read_bench";
    if (const int rc = bench::ReadOptions(argc, argv, name,
                                          {bench::Count("--reads", reads), bench::Count("--rounds", rounds),
                                           bench::Count("--cold", coldReads),
                                           bench::Flag("--no-log", [&logging] { logging = false; })},
                                          Usage);
        rc >= 0)
        return rc;
    reads = std::max(100, reads);
    rounds = std::max(1, rounds);

    bench::InProcessServer server;
    QCoreApplication app(argc, argv);
    if (!server.Start(60000, logging))
        return 1;
    FILE* out = bench::Out();
    if (!logging)
        std::fprintf(out, "the server's log is off\n");

    ReplyClock clock;
    bench::Latencies cold, coldToQueued, coldProbe, coldBack, coldLastError;
    uint64_t coldFailed = 0;
    ReplyTap tap(clock);
    // Before the session's engine registers, so that the tap is asked first.
    auto tapped = server.Server()->getProbes()->getRouter().Register(tap);

    std::vector<double> rpc50, rpc99, queue50, unit50, rpcToReply, rpcFromReply, unitToReply, unitFromReply,
        usbPerRead, encode, chain, ping50, rpcToQueued, logEmit, queueFromReply, rpcUsbPerRead, lastError50,
        unitSpacedToReply;
    // A failed read, or a stage that no read reached, leaves figures that were not measured.
    uint64_t failedReads = 0;
    bool unmeasured = false;
    const int code = bench::RunBeside(app, [&] {
        const quint16 port = TakeUpSession(server);
        if (port == 0)
            return 1;
        KsEngineHwUnit* engine = server.Server()->getHwUnitEngines().Find(port);
        clock.engine = engine;
        KComIntf* encoder = server.Server()->getProbes()->GetKComIntf(0);
        const std::vector<std::string> attached = SimUsbPlug::Instance().Attached();
        const std::shared_ptr<SimUsbProbe> probe =
            attached.empty() ? nullptr : SimUsbPlug::Instance().Probe(attached.front());
        if (!engine || !encoder || !probe) {
            std::fprintf(out, "no engine, encoder or probe for port %u\n", port);
            return 1;
        }
        auto* service = engine->findChild<KsGrpcServiceBase*>();
        if (!service) {
            std::fprintf(out, "no service on port %u\n", port);
            return 1;
        }
        // Stamps the moment the service queues its command, then queues it as the engine would.
        KsCmdSinkFn stamped([&clock, engine](std::unique_ptr<KsCmd> cmd) {
            clock.queuedNs = bench::NowNs();
            engine->QueueCmd(std::move(cmd));
        });
        service->setCmdSink(&stamped);
        auto management = zelGrpc::ZelGrpc::NewStub(bench::OwnChannel(5000));
        auto ping = [&] {
            zelGrpc::PingRequest request;
            request.set_pingid(7);
            zelGrpc::PingReply reply;
            return Call(*management, &Stub::Ping, request, reply) && reply.pongid() == 7;
        };
        auto stub = zelGrpc::ZelGrpc::NewStub(bench::OwnChannel(port));
        auto lastError = [&] {
            zelGrpc::LastErrorReply reply;
            return Call(*stub, &Stub::LastError, zelGrpc::LastErrorRequest(), reply);
        };
        auto overRpc = [&] {
            zelGrpc::MmrAccesProbeRequest request;
            request.set_bank(0);
            request.mutable_mmracces()->set_type(0);
            request.mutable_mmracces()->set_addr(0);
            zelGrpc::MmrAccesProbeReply reply;
            return Call(*stub, &Stub::MmrAccesProbe, request, reply) && reply.success() &&
                   reply.data_size() == 1;
        };
        auto throughQueue = [&] {
            std::unique_ptr<HwCmdMmrAccess> cmd(NewRead());
            VelRes res;
            cmd->setResult(&res);
            std::future<void> ended = cmd->Await(&res);
            engine->QueueCmd(std::move(cmd));
            ended.wait();
            return !res.HasError();
        };
        HwUnit unit(encoder);
        auto onUnit = [&] {
            std::unique_ptr<HwCmdMmrAccess> cmd(NewRead());
            VelRes res;
            cmd->setResult(&res);
            unit.MmrAccess(cmd.get());
            return !res.HasError();
        };

        std::fprintf(out,
                     "Probe register reads on capture port %u, %d per stage and round, %d rounds; %ld CPUs\n",
                     port, reads, rounds, sysconf(_SC_NPROCESSORS_ONLN));
        for (int round = 0; round < rounds; ++round) {
            bench::CpuMeter meter;
            PhaseFigures p = RunPhase(reads, clock, probe, ping);
            PhaseFigures l = RunPhase(reads, clock, probe, lastError);
            const PhaseFigures a = RunPhase(reads, clock, probe, overRpc);
            const PhaseFigures b = RunPhase(reads, clock, probe, throughQueue);
            clock.unit = &unit;
            const PhaseFigures c = RunPhase(reads, clock, probe, onUnit);
            PhaseFigures spaced = RunPhase(reads, clock, probe, onUnit, 500e3);
            clock.unit = nullptr;
            failedReads += p.failed + l.failed + a.failed + b.failed + c.failed + spaced.failed;
            unmeasured = unmeasured || a.toQueued.ns.empty() || a.toReply.ns.empty() ||
                         b.fromReply.ns.empty() || c.toReply.ns.empty() || spaced.toReply.ns.empty();
            unitSpacedToReply.push_back(spaced.toReply.Quantile(0.5));
            encode.push_back(EncodeNs(reads));
            logEmit.push_back(LogEmitNs(service, 200));
            chain.push_back(ChainNs(engine->getCaptureControl(), reads));
            PhaseFigures ac = a, bc = b, cc = c;
            ping50.push_back(p.total.Quantile(0.5));
            lastError50.push_back(l.total.Quantile(0.5));
            rpcToQueued.push_back(ac.toQueued.Quantile(0.5));
            rpc50.push_back(ac.total.Quantile(0.5));
            rpc99.push_back(ac.total.Quantile(0.99));
            queue50.push_back(bc.total.Quantile(0.5));
            unit50.push_back(cc.total.Quantile(0.5));
            rpcToReply.push_back(ac.toReply.Quantile(0.5));
            rpcFromReply.push_back(ac.fromReply.Quantile(0.5));
            unitToReply.push_back(cc.toReply.Quantile(0.5));
            unitFromReply.push_back(cc.fromReply.Quantile(0.5));
            usbPerRead.push_back(c.usbPerRead);
            rpcUsbPerRead.push_back(a.usbPerRead);
            queueFromReply.push_back(bc.fromReply.Quantile(0.5));
            std::fprintf(
                out,
                "round %d: ping p50 %.1f us p99 %.1f us; LastError on the port p50 %.1f us; rpc p50 %.1f us "
                "p99 %.1f us (queued at %.1f us, "
                "reply routed at %.1f us, caller "
                "woken %.1f us later; %.1f USB commands a read); queue p50 %.1f us p99 %.1f us; unit p50 "
                "%.1f us "
                "p99 %.1f us (reply routed at %.1f us, caller woken %.1f us later; %.1f USB commands "
                "a read); encode %.2f us; chain %.3f us; log line %.1f us; failed %llu/%llu/%llu; stolen CPU "
                "%.2f s\n",
                round + 1, Us(ping50.back()), Us(p.total.Quantile(0.99)), Us(lastError50.back()),
                Us(rpc50.back()), Us(rpc99.back()), Us(rpcToQueued.back()), Us(rpcToReply.back()),
                Us(rpcFromReply.back()), a.usbPerRead, Us(queue50.back()), Us(bc.total.Quantile(0.99)),
                Us(unit50.back()), Us(cc.total.Quantile(0.99)), Us(unitToReply.back()),
                Us(unitFromReply.back()), c.usbPerRead, Us(encode.back()), Us(chain.back()),
                Us(logEmit.back()), (unsigned long long)a.failed, (unsigned long long)b.failed,
                (unsigned long long)c.failed, meter.Stolen());
            std::fflush(out);
        }
        // Reads as a person makes them, seconds apart: the probe software's loop has gone idle
        // and sleeps between its cycles.
        for (int i = 0; i < coldReads; ++i) {
            std::this_thread::sleep_for(kColdGap);
            clock.lastNs = 0;
            clock.queuedNs = 0;
            const double start = bench::NowNs();
            if (!overRpc())
                ++coldFailed;
            const double end = bench::NowNs();
            cold.Add(end - start);
            if (clock.queuedNs >= start && clock.lastNs >= clock.queuedNs && clock.lastNs <= end) {
                coldToQueued.Add(clock.queuedNs - start);
                coldProbe.Add(clock.lastNs - clock.queuedNs);
                coldBack.Add(end - clock.lastNs);
            }
            // What gRPC alone takes after the same idle time, as the baseline of the reads.
            std::this_thread::sleep_for(kColdGap);
            const double baseline = bench::NowNs();
            if (lastError())
                coldLastError.Add(bench::NowNs() - baseline);
        }
        service->setCmdSink(engine);
        return 0;
    });
    // The tap lets go before the engine it hands replies to goes.
    tapped.reset();
    clock.engine = nullptr;
    server.Stop();
    if (code != 0)
        return code;

    bench::Latencies usb;
    if (!UsbRoundTrip(reads, usb)) {
        std::fprintf(out, "the simulated probe did not open on its own\n");
        return 1;
    }
    const double usbRtt = usb.Quantile(0.5);
    std::fprintf(out, "USB link, probe software's side, one register read: p50 %.1f us p99 %.1f us\n",
                 Us(usbRtt), Us(usb.Quantile(0.99)));

    auto median = [](const std::vector<double>& v) { return bench::SpreadOf(v).median; };
    const double rpc = median(rpc50);
    const double engineNs = median(queue50) - median(unit50);
    const double enc = median(encode);
    const double toQueued = median(rpcToQueued);
    const double toReply = median(rpcToReply);
    const double wake = median(queueFromReply);
    const double fromReply = median(rpcFromReply);
    struct Stage
    {
        const char* name;
        double ns;
    };
    const Stage stages[] = {
        {"gRPC in: the call until the service has queued its command", toQueued},
        {"engine queue and handler chain (queue - unit)", engineNs},
        {"  of which capture control", median(chain)},
        {"KCom encode and mailbox copy", enc},
        {"probe software: the loop's cycle in progress, then the command",
         toReply - toQueued - engineNs - enc - usbRtt},
        {"USB link: the read's own register round trip", usbRtt},
        {"back: reply decoded and routed, engine and RPC thread woken", wake},
        {"gRPC out: the reply to the client", fromReply - wake},
    };
    std::fprintf(
        out,
        "gRPC alone: Ping on the management port p50 %.1f us, LastError on the capture port (no command) "
        "p50 %.1f us\n",
        Us(median(ping50)), Us(median(lastError50)));
    std::fprintf(out, "stages of the median read (%.1f us over gRPC; medians of the rounds):\n", Us(rpc));
    for (const Stage& st : stages)
        std::fprintf(out, "  %-66s %8.1f us %5.1f%%\n", st.name, Us(st.ns), 100.0 * st.ns / rpc);
    std::fprintf(
        out,
        "the probe software's loop makes %.1f USB register accesses a read over gRPC, %.1f a read when the "
        "reads follow each other at once; without gRPC the reply is routed %.1f us after the read began, "
        "%.1f us "
        "when each read comes up to 500 us after the one before\n",
        median(rpcUsbPerRead), median(usbPerRead), Us(median(unitToReply)), Us(median(unitSpacedToReply)));
    if (!cold.ns.empty())
        std::fprintf(
            out,
            "%zu reads %.1f s apart (the loop idle): p50 %.1f us, max %.1f us (p50: queued at %.1f us, the "
            "probe side %.1f us, back and gRPC out %.1f us); failed %llu\n",
            cold.ns.size(), double(kColdGap.count()) / 1000, Us(cold.Quantile(0.5)), Us(cold.Quantile(1.0)),
            Us(coldToQueued.Quantile(0.5)), Us(coldProbe.Quantile(0.5)), Us(coldBack.Quantile(0.5)),
            (unsigned long long)coldFailed);
    if (!coldLastError.ns.empty())
        std::fprintf(out,
                     "%zu LastError calls on the port %.1f s apart (gRPC alone): p50 %.1f us, max %.1f us\n",
                     coldLastError.ns.size(), double(kColdGap.count()) / 1000,
                     Us(coldLastError.Quantile(0.5)), Us(coldLastError.Quantile(1.0)));
    const bench::Spread r = bench::SpreadOf(rpc50);
    std::fprintf(out, "target: p50 under %.0f us over gRPC: median %.1f us (%.1f to %.1f): %s\n",
                 Us(kTargetNs), Us(r.median), Us(r.min), Us(r.max), r.median < kTargetNs ? "met" : "missed");
    if (!cold.ns.empty())
        std::fprintf(out, "target for the reads %.1f s apart: p50 under %.0f us: %.1f us: %s\n",
                     double(kColdGap.count()) / 1000, Us(kTargetNs), Us(cold.Quantile(0.5)),
                     cold.Quantile(0.5) < kTargetNs ? "met" : "missed");
    unmeasured = unmeasured || (!cold.ns.empty() && (coldToQueued.ns.empty() || coldLastError.ns.empty()));
    if (failedReads > 0 || coldFailed > 0 || unmeasured) {
        std::fprintf(out,
                     "not every figure above was measured: %llu reads failed, %llu of the spaced ones%s\n",
                     (unsigned long long)failedReads, (unsigned long long)coldFailed,
                     unmeasured ? ", and a stage that no read reached" : "");
        return 1;
    }
    return 0;
}
