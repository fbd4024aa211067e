/*
 * Unplugs and plugs the simulated probe under a running server and checks what becomes of the
 * capture, the unit's port, the session and the next capture. A separate tool changes the bus, the
 * client's notifications tell when the server has noticed, and calls on the management and unit
 * ports then check the state. The steps build on each other through the client's session and unit
 * stub: a capture must run before DetachProbe, and the old port can be tested only until
 * TakeUpAgain replaces a lost session. The captures after the plugs are the steps of a CaptureRoad
 * on the same client.
 */
#include "e2e/PlugRoad.h"

#include "testsupport/CaptureRequests.h"
#include "testsupport/GrpcCalls.h"
#include "testsupport/NetTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace e2e {

using grpccalls::Call;
using grpccalls::CallOn;

namespace {

// Milliseconds: the first bounds the wait for a notice or a probe state, the second the wait for a
// capture to run or to end.
constexpr int kEventMs = 20000;
constexpr int kEndMs = 30000;

// A probe event of the kind after the first before events.
bool HasEventAfter(const testirq::Received& r, std::size_t before, bool attached)
{
    // Starts at the count taken before the plug, so an older event of the same kind cannot pass
    // for the new one.
    for (std::size_t i = before; i < r.usbProbeEvents.size(); ++i) {
        if (attached ? r.usbProbeEvents[i].attached() : r.usbProbeEvents[i].detached())
            return true;
    }
    return false;
}

} // namespace

PlugRoad::PlugRoad(RoadClient& roadClient, SimBus simBus, CaptureRoadSettings afterwards)
    : client(roadClient), bus(std::move(simBus)), again(roadClient, std::move(afterwards))
{
}

// Runs the tool as a process of its own and returns its exit code. When it does not start, crashes
// or takes over ten seconds, the failure is already recorded and the result is -1; a nonzero exit
// code is left to the caller to judge.
int PlugRoad::Tool(const std::string& command)
{
    QProcess tool;
    // Adds the bus folder to this program's own environment instead of replacing it, so the tool
    // still finds what it needs from there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ULS_USB_SIM_DIR", QString::fromStdString(bus.folder));
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(ULS_SIMPROBE_TOOL, {QString::fromStdString(command), QString::fromStdString(bus.probe)});
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "uls-simprobe " << command << ": " << tool.readAll().toStdString();
        return -1;
    }
    return tool.exitCode();
}

// Returns once the server's notice is in. Its assertions leave only this method, so callers wrap
// it in ASSERT_NO_FATAL_FAILURE to stop as well.
void PlugRoad::Plug(bool attach)
{
    NotificationReceiver& n = client.Notifications();
    // Counted before the tool runs: the notice may arrive before the tool has ended, and a later
    // count would already include it and wait for another.
    const std::size_t before = n.Snapshot().usbProbeEvents.size();
    ASSERT_EQ(Tool(attach ? "attach" : "detach"), 0);
    ASSERT_TRUE(
        n.WaitFor([&](const testirq::Received& r) { return HasEventAfter(r, before, attach); }, kEventMs))
        << "no " << (attach ? "attach" : "detach") << " notice";
}

bool PlugRoad::ProbeConnected()
{
    const auto state = Call(client.Management(), &Stub::GetUsbProbeState, zelGrpc::Empty());
    return state.connected();
}

// Sends the project file again and waits for the link of this client's logical unit. closeFirst
// closes the project that is still open on the unit; after the session was taken up again it is
// left out.
void PlugRoad::LinkUpAgain(bool closeFirst)
{
    Stub* unit = client.Unit();
    if (!unit)
        throw std::logic_error("the plug road runs on a taken-up session");
    if (closeFirst) {
        zelGrpc::CloseProjectFileRequest close;
        close.set_logicalunituuid(client.LogicalUnit());
        ASSERT_TRUE(Call(*unit, &Stub::CloseProjectFile, close).success()) << client.UnitLastError();
    }
    // The link comes up anew: a link-state notice after this point.
    NotificationReceiver& n = client.Notifications();
    // Taken before the project file is sent, since the link may be up before the reply is back.
    const std::size_t before = n.Snapshot().linkStates.size();
    ASSERT_NO_FATAL_FAILURE(again.SendProjectFile());
    ASSERT_TRUE(n.WaitFor(
        [&](const testirq::Received& r) {
            for (std::size_t i = before; i < r.linkStates.size(); ++i) {
                // Notices for other logical units, and those that report the link down, do not end
                // the wait.
                if (r.linkStates[i].logicalunituuid() == client.LogicalUnit() && r.linkStates[i].linkup())
                    return true;
            }
            return false;
        },
        kEventMs))
        << "the link did not come up again\n"
        << n.HwUnitMsgText();
}

// Leaves a capture running that cannot trigger, for DetachProbe to cut off. The link comes up
// first, then the configuration is set, then the start.
void PlugRoad::StartEndlessCapture()
{
    ASSERT_NO_FATAL_FAILURE(LinkUpAgain(true));
    ASSERT_NO_FATAL_FAILURE(ConfigureCapture());
    Stub& unit = *client.Unit();
    const uint32_t logicalUnit = client.LogicalUnit();
    ASSERT_TRUE(proctest::StartStop(unit, logicalUnit, true)) << client.UnitLastError();
    QElapsedTimer clock;
    clock.start();
    zelGrpc::CaptureStateReply state = proctest::CaptureState(unit, logicalUnit);
    const auto running = [](const zelGrpc::CaptureStateReply& r) {
        return r.success() && proctest::StateCodeOf(r) == CaptureStateCode::Running;
    };
    // The start is answered before the capture need be running, so the state is polled every 10 ms
    // until it reads Running or the time is up.
    while (!running(state) && clock.elapsed() < kEndMs) {
        QThread::msleep(10);
        state = proctest::CaptureState(unit, logicalUnit);
    }
    ASSERT_TRUE(running(state)) << "state " << state.state() << "\n" << client.UnitLastError();
}

// Sets the capture up without starting it, and reads the configuration back to be sure the server
// holds it.
void PlugRoad::ConfigureCapture()
{
    Stub* unit = client.Unit();
    if (!unit)
        throw std::logic_error("the plug road runs on a taken-up session");
    const uint32_t logicalUnit = client.LogicalUnit();
    // The walking one on probe bits 8..11 never reads 0000: the capture runs until it is
    // stopped or its probe goes.
    ASSERT_TRUE(Call(*unit, &Stub::SetCaptureConfig,
                     proctest::ConfigRequest(logicalUnit, proctest::CaptureXml(8, "0000"), "unplugged.sdf"))
                    .success())
        << client.UnitLastError();
    zelGrpc::GetCaptureConfigRequest get;
    get.set_logicalunituuid(logicalUnit);
    EXPECT_TRUE(Call(*unit, &Stub::GetCaptureConfig, get).found()) << client.UnitLastError();
}

// Expects a capture under way: an ended and aborted state can only be put down to the unplugging
// if it ran until then.
void PlugRoad::DetachProbe()
{
    Stub* unit = client.Unit();
    if (!unit)
        throw std::logic_error("the plug road starts on a taken-up session");
    ASSERT_NO_FATAL_FAILURE(Plug(false));

    // The capture ends, aborted, and says why; it stays so.
    zelGrpc::CaptureStateRequest request;
    request.set_logicalunituuid(client.LogicalUnit());
    QElapsedTimer clock;
    clock.start();
    zelGrpc::CaptureStateReply state;
    grpc::Status status;
    // Three things end the loop: the call itself fails, the capture has ended, or the time is up.
    // The two checks after it tell them apart.
    while ((status = CallOn(*unit, &Stub::CaptureState, request, &state)).ok() &&
           proctest::StateCodeOf(state) != CaptureStateCode::Ended && clock.elapsed() < kEndMs)
        QThread::msleep(20);
    ASSERT_TRUE(status.ok()) << "the capture port went: " << status.error_message();
    EXPECT_EQ(proctest::StateCodeOf(state), CaptureStateCode::Ended) << "the capture outlives its probe\n"
                                                                     << client.UnitLastError();
    // The call goes through while its reply says no success: the port is still there, the capture
    // has failed.
    EXPECT_TRUE(state.captureaborted());
    EXPECT_FALSE(state.success());
    EXPECT_NE(client.UnitLastError().find("The probe was detached"), std::string::npos)
        << client.UnitLastError();
    // A second request shows that the aborted end is kept and not used up by the first reply that
    // told of it.
    const auto later = Call(*unit, &Stub::CaptureState, request);
    EXPECT_EQ(proctest::StateCodeOf(later), CaptureStateCode::Ended);
    EXPECT_TRUE(later.captureaborted());

    // The port's register path fails cleanly, and the server answers as before.
    zelGrpc::MmrAccesProbeRequest read;
    read.set_bank(0);
    read.mutable_mmracces()->set_type(0);
    read.mutable_mmracces()->set_addr(0);
    EXPECT_FALSE(Call(*unit, &Stub::MmrAccesProbe, read).success());
    zelGrpc::PingRequest ping;
    // An arbitrary number that must come back unchanged.
    ping.set_pingid(0x5eed);
    EXPECT_EQ(Call(client.Management(), &Stub::Ping, ping).pongid(), 0x5eedu);
    EXPECT_FALSE(Call(client.Management(), &Stub::Version, zelGrpc::Empty()).version().empty());
    EXPECT_FALSE(ProbeConnected());

    // The client acknowledges the notice, as an application does.
    Acknowledge(false);
}

// Sets exactly one of the two flags. The reply is empty, so the status of the call is all there is
// to check.
void PlugRoad::Acknowledge(bool attached)
{
    zelGrpc::UsbProbeEventAckRequest ack;
    ack.set_attached(attached);
    ack.set_detached(!attached);
    zelGrpc::Empty done;
    const grpc::Status status = CallOn(client.Management(), &Stub::UsbProbeEventAck, ack, &done);
    EXPECT_TRUE(status.ok()) << status.error_message();
}

// Plugs the probe in, waits until the server reports it connected, and acknowledges the attach
// notice.
void PlugRoad::AttachAgain()
{
    ASSERT_NO_FATAL_FAILURE(Plug(true));
    // The probe state follows the event on the management queue.
    EXPECT_TRUE(nettest::WaitUntil([this] { return ProbeConnected(); }, kEventMs));
    Acknowledge(true);
}

// Leaves both notices without an acknowledgement. LateDetachAcknowledgement sends them afterwards,
// so it has to follow this step.
void PlugRoad::DetachAndAttachUnacknowledged()
{
    ASSERT_NO_FATAL_FAILURE(Plug(false));
    EXPECT_FALSE(ProbeConnected());
    // The attach notice comes at the end of the probe's start-up.
    ASSERT_NO_FATAL_FAILURE(Plug(true));
    EXPECT_TRUE(ProbeConnected());
}

// Acknowledges the detach only when a probe is plugged in again, then the attach, and after both
// the probe must still be connected.
void PlugRoad::LateDetachAcknowledgement()
{
    // The acknowledgement is answered once the server has handled it: the probe it was about
    // is gone already, and the one plugged in since stays in use.
    Acknowledge(false);
    EXPECT_TRUE(ProbeConnected()) << "the late detach acknowledgement closed the probe that came back";
    Acknowledge(true);
    EXPECT_TRUE(ProbeConnected());
}

// Works on the unit stub the client got before the plug, so it must run before TakeUpAgain can
// replace it. Every request must fail with the same reason.
void PlugRoad::OldPortRefused()
{
    Stub* unit = client.Unit();
    if (!unit)
        throw std::logic_error("the plug road starts on a taken-up session");
    const uint32_t logicalUnit = client.LogicalUnit();
    zelGrpc::SendProjectFileRequest project;
    project.set_sessionuuid(client.Session());
    project.set_logicalunituuid(logicalUnit);
    project.set_filename("road.prj");
    project.set_filecontent("project");
    project.add_memorysegment()->set_size(256);
    zelGrpc::MmrAccesProbeRequest read;
    read.set_bank(0);
    read.mutable_mmracces()->set_type(0);
    read.mutable_mmracces()->set_addr(0xFC);
    // The lambdas hold references to the requests above and run within this method, while those
    // still exist.
    const std::vector<std::pair<const char*, std::function<bool()>>> requests = {
        {"SendProjectFile", [&] { return Call(*unit, &Stub::SendProjectFile, project).success(); }},
        {"MmrAccesProbe", [&] { return Call(*unit, &Stub::MmrAccesProbe, read).success(); }},
        {"CaptureState", [&] { return proctest::CaptureState(*unit, logicalUnit).success(); }},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.first);
        EXPECT_FALSE(request.second());
        // Read right after the request, so the text belongs to this refusal and not to the next
        // one.
        const std::string why = client.UnitLastError();
        EXPECT_NE(why.find("0x80030039"), std::string::npos) << why;
        EXPECT_NE(why.find("given up"), std::string::npos) << why;
    }
}

// Brings the client back to a session with its link up, whether or not the server kept the old
// one.
void PlugRoad::TakeUpAgain()
{
    // The probe's start-up built the server's units and sessions anew: the client takes its
    // session up again when it no longer holds it.
    zelGrpc::GetSessionInfoRequest byUuid;
    byUuid.set_byuuid(true);
    byUuid.set_uuid(client.Session());
    const auto info = Call(client.Management(), &Stub::GetSessionInfo, byUuid);
    // In use is not enough: the session may have gone to another client, so the client's uuid must
    // match too.
    const bool held = info.success() && info.sessioninfo().state().inuse() &&
                      info.sessioninfo().state().clientuuid() == client.User().clientUuid;
    std::printf("[ road     ] the session is %s after the plugs\n", held ? "still held" : "free again");
    if (!held) {
        // Reports failure through gtest and not by a result, so the test's state is asked before
        // going on.
        client.TakeUpSession();
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Nothing is closed first: the project file goes straight to the unit.
    ASSERT_NO_FATAL_FAILURE(LinkUpAgain(false));
}

// Runs the capture steps in this fixed order, since each builds on the one before, and stops at
// the first fatal failure. HasFatalFailure looks at the whole test, so a fatal failure from before
// the call also stops it after the first step.
void PlugRoad::RunCaptureRoad()
{
    for (void (CaptureRoad::*step)() :
         {&CaptureRoad::CaptureFeatures, &CaptureRoad::CaptureRanges, &CaptureRoad::SetCaptureConfig,
          &CaptureRoad::CaptureStart, &CaptureRoad::WaitForCaptureEnd, &CaptureRoad::DeleteCapture,
          &CaptureRoad::DownloadSamplesFile}) {
        (again.*step)();
        if (::testing::Test::HasFatalFailure())
            return;
    }
    ReadProbeRegisters();
}

// Shows that register access works through the new port: the build number read there must equal
// the one the management port gives, and a written value must read back.
void PlugRoad::ReadProbeRegisters()
{
    Stub& unit = *client.Unit();
    const auto probe = Call(client.Management(), &Stub::GetUsbProbeInfo, zelGrpc::Empty());
    zelGrpc::MmrAccesProbeRequest build;
    build.set_bank(0);
    build.mutable_mmracces()->set_type(0);
    build.mutable_mmracces()->set_addr(0xFC);
    const auto read = Call(unit, &Stub::MmrAccesProbe, build);
    ASSERT_TRUE(read.success()) << client.UnitLastError();
    ASSERT_EQ(read.data_size(), 1);
    EXPECT_EQ(read.data(0), probe.fpgabuild());

    // The platform's scratch register holds what was written into it.
    zelGrpc::MmrAccesProbeRequest scratch;
    scratch.set_bank(0);
    // Type 1 writes and type 0 reads. The mask 0xFFFF covers all the bits of the value 0x5AC3.
    scratch.mutable_mmracces()->set_type(1);
    scratch.mutable_mmracces()->set_addr(0);
    zelGrpc::MmrAccesData* data = scratch.mutable_mmracces()->add_data();
    data->set_value(0x5AC3);
    data->set_mask(0xFFFF);
    EXPECT_TRUE(Call(unit, &Stub::MmrAccesProbe, scratch).success()) << client.UnitLastError();
    // The same request becomes the read: bank and address stay, the type changes and the data to
    // write is cleared.
    scratch.mutable_mmracces()->set_type(0);
    scratch.mutable_mmracces()->clear_data();
    const auto back = Call(unit, &Stub::MmrAccesProbe, scratch);
    ASSERT_TRUE(back.success()) << client.UnitLastError();
    ASSERT_EQ(back.data_size(), 1);
    EXPECT_EQ(back.data(0), 0x5AC3u);
}

void PlugRoad::CaptureAgain()
{
    ASSERT_NO_FATAL_FAILURE(TakeUpAgain());
    RunCaptureRoad();
}

// For a capture that was configured when its probe went. The session is taken up first, so that
// the refusal comes from the lost configuration and not from the port given up.
void PlugRoad::ConfiguredCaptureAfterThePlugs()
{
    ASSERT_NO_FATAL_FAILURE(TakeUpAgain());
    Stub& unit = *client.Unit();
    const uint32_t logicalUnit = client.LogicalUnit();
    // The configuration went with the probe: the start is refused, and says so.
    EXPECT_FALSE(proctest::StartStop(unit, logicalUnit, true)) << "a capture started that no probe holds";
    // Kept before the state is asked, because that request fails too and leaves its own text. The
    // search minds capitals: the refused start says "the probe", the state says "The probe".
    const std::string refusal = client.UnitLastError();
    EXPECT_NE(refusal.find("the probe was detached"), std::string::npos) << refusal;
    const zelGrpc::CaptureStateReply state = proctest::CaptureState(unit, logicalUnit);
    EXPECT_FALSE(state.success());
    EXPECT_EQ(proctest::StateCodeOf(state), CaptureStateCode::Ended);
    EXPECT_TRUE(state.captureaborted());
    EXPECT_NE(client.UnitLastError().find("The probe was detached"), std::string::npos)
        << client.UnitLastError();
    // Nothing of it stands in the way of the road.
    RunCaptureRoad();
}

} // namespace e2e
