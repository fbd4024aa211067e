/*
 * Real gRPC clients call a KsEngineHwUnit on a loopback port and check what comes back, while a
 * scripted probe plays the hardware and fake resources describe the logical units. A request
 * travels from the stub through the engine to the probe, whose answers re-enter by the engine's
 * message handler; commands the engine does not take itself end in a counting sink that copies
 * their fields. RPC statuses stay OK even for refusals, so tests read the reply's success flag and
 * then ask for the last error. Client code runs off the main thread, so state shared with the
 * engine is atomic or under a mutex. A second fixture adds a session in use, for the RPCs that
 * configure, run, download and delete captures.
 */
#include "base/KsCmdSink.h"
#include "capture/CaptureStateCode.h"
#include "capture/tests/FakeResources.h"
#include "capture/tests/ScriptedProbe.h"
#include "common/KsErrorCodes.h"
#include "common/KsErrorTable.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "services/KsClientPath.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsGrpcService.h"
#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The first two capture ports of this test program's own.
const quint16 kPort = nettest::TestPorts().firstCapture;
// The port as a command prints it.
const QString PortText = QString("0x%1").arg(kPort, 0, 16);
// This number and the next are spelled out in expected texts and paths, such as "user link uuid
// 12", "logical unit UUID 13." and the folder "7/12", so changing one means changing those strings
// too.
constexpr quint32 kLogicalUnit = 12;
constexpr quint32 kBare = 13; // a logical unit without a link
// Ties the fake data together: the logical unit points to it, the channel groups are stored under
// it, and the probe's Ibert and eye scan reports carry it as their UUID.
constexpr quint32 kLink = 40;

// Holds one running engine per test with everything it points to. What the engine's side writes
// and a test reads is split over two mutexes, one for the log and one for the fields copied out of
// forwarded commands, beside the probe's own mutex for its script and records.
class HwUnitRpcNetTest : public ::testing::Test
{
protected:
    // The order matters: resources are filled before the engine gets its pointer to them, and the
    // probe route, forward sink and log connection are in place before Start opens the port, so
    // nothing the engine emits while serving is missed.
    void SetUp() override
    {
        KsErrorTable::Table();
        // The position in the list is the capture unit index of a request: index 0 is 501, 1 is
        // 502 and 2 is 503, which is why error texts for index 0 name 501. The 64 comes back as
        // the probe memory size in a capture ranges query.
        resources.units.insert(kLogicalUnit,
                               FakeResources::LogicalUnit{kLink, {501, 502, 503}, IpType::Default, 64});
        // Link 0 stands for having no link, so the unit itself is found but a request that needs
        // its link fails.
        resources.units.insert(kBare, FakeResources::LogicalUnit{0, {601}, IpType::Default, 0});
        // One group of four channels and one with the single index 8; the features query must
        // return them in this order.
        resources.groups.insert(kLink, {{"QSFP0", {0, 1, 2, 3}}, {"SMA", {8}}});
        // The 3 is the session number this engine reports for itself, as in "session 3 was given
        // up with its probe". It is separate from the user session 7 that the capture fixture
        // enters in the resources.
        engine = std::make_unique<KsEngineHwUnit>(3, nullptr, nullptr, &probe.encoder, nullptr, &resources);
        // Closes the loop: what the probe sends goes into the engine's message handler. The lambda
        // reaches the engine through this fixture, so it must be detached before the engine is
        // destroyed.
        probe.AttachRoute([this](HwMsg* msg) { engine->HwMsgHandler(msg); });
        engine->setForwardSink(&forwardSink);
        // A direct connection runs the lambda on whichever thread emits the log line, without
        // waiting for an event loop; that is why appending needs the mutex.
        QObject::connect(
            engine.get(), &LoggingQObject::Log, engine.get(),
            [this](QString text, VelLog::MessageType, bool) {
                std::lock_guard<std::mutex> guard(logMutex);
                log.append(text);
            },
            Qt::DirectConnection);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null
        // stub. TearDown is still called.
        ASSERT_FALSE(engine->Start(kPort).HasError());
        stub = zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(kPort).toStdString(),
                                                             grpc::InsecureChannelCredentials()));
    }

    // Stops serving first, then cuts the probe's route, then destroys the engine. The explicit
    // reset also matters because the log and its mutex are declared after the engine: left to the
    // destructor, they would be gone while the engine and its log connection still existed.
    void TearDown() override
    {
        engine->Stop();
        probe.AttachRoute(nullptr);
        engine.reset();
    }

    // Copies fields out of a forwarded command because the sink owns the command and destroys it
    // when it returns. Commands of other types are counted but leave these fields alone. Project
    // file updates and link memory reallocations share memConfig, so it shows whichever came last.
    virtual void Inspect(KsCmd* cmd)
    {
        std::lock_guard<std::mutex> guard(inspectMutex);
        if (auto* update = dynamic_cast<RmCmdUpdateProjectFile*>(cmd)) {
            memConfig = update->getMemConfig();
            equalization = update->getEqualizationType();
            ipType = update->getIpType();
            ecoId = update->getEcoId();
        } else if (auto* realloc = dynamic_cast<RmCmdReallocateLinkMemory*>(cmd)) {
            memConfig = realloc->getMemConfig();
            retries = realloc->getRetries();
            retry = realloc->getRetry();
        } else if (auto* close = dynamic_cast<RmCmdCloseProjectFile*>(cmd)) {
            closed = close->getLogicalUnitUuid();
        }
    }

    // Runs the client part of a test away from the main thread. An ASSERT inside body returns from
    // that lambda only, so code placed after Off in the test still runs; the 0 is a dummy result.
    void Off(const std::function<void()>& body)
    {
        nettest::OffMain([&] {
            body();
            return 0;
        });
    }

    // Returns the text of each entry, since one failure can leave several: the timeout test finds
    // both the failed send and the failed read. Tests join the list and search it, so they do not
    // depend on the position of an entry.
    QStringList LastError()
    {
        grpc::ClientContext context;
        zelGrpc::LastErrorReply reply;
        EXPECT_TRUE(stub->LastError(&context, zelGrpc::LastErrorRequest(), &reply).ok());
        QStringList texts;
        for (const zelGrpc::ErrorReply& e : reply.error())
            texts << QString::fromStdString(e.errormessage());
        return texts;
    }

    // As the tests use it, type 1 writes and type 0 reads. Each value goes out with a full mask,
    // so whole registers are written; with the default empty list no data entry is sent, which is
    // the form of a read.
    zelGrpc::MmrAccesProbeReply ProbeAccess(quint32 type, quint32 addr, QList<quint32> values = {})
    {
        zelGrpc::MmrAccesProbeRequest request;
        request.set_bank(0);
        request.mutable_mmracces()->set_type(type);
        request.mutable_mmracces()->set_addr(addr);
        for (quint32 value : values) {
            zelGrpc::MmrAccesData* d = request.mutable_mmracces()->add_data();
            d->set_value(value);
            d->set_mask(0xFFFFFFFF);
        }
        grpc::ClientContext context;
        zelGrpc::MmrAccesProbeReply reply;
        EXPECT_TRUE(stub->MmrAccesProbe(&context, request, &reply).ok());
        return reply;
    }

    // Sends one eye scan point for the fixture's link, as the hardware would report it. The last
    // flag marks the end of the channel's scan, and the stream turns it into its done reply.
    void DeliverEyeScanValues(quint32 chId, int64_t raw, bool last)
    {
        EyeScanValue values;
        values.setUuid(int32_t(kLink));
        auto point = std::make_unique<EyeScanPoint>();
        point->setChId(int32_t(chId));
        point->setValue(raw);
        point->setLast(last);
        values.AddValue(std::move(point));
        KComMsg_EyeScanValue msg;
        msg.Payload() = values;
        probe.Send(msg);
    }

    // Resources, probe and sink are declared before the engine because it keeps pointers to them:
    // members are destroyed in reverse order, so they outlive it.
    FakeResources resources;
    ScriptedProbe probe;
    // Counts the commands that left the engine unhandled. It is atomic because the sink may run on
    // another thread than the checks; tests compare it to prove that a refused request queued
    // nothing.
    std::atomic<int> forwarded{0};
    // What the chain does not take would go on to the management engine.
    KsCmdSinkFn forwardSink{[this](std::unique_ptr<KsCmd> cmd) {
        forwarded.fetch_add(1);
        Inspect(cmd.get());
    }};
    std::unique_ptr<KsEngineHwUnit> engine;
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> stub;
    std::mutex logMutex; // guards log
    QStringList log;
    std::mutex inspectMutex; // guards what Inspect saw
    // These fields start with values that no test expects, such as -1, an empty optional or 0, so
    // a check cannot pass when the command did not arrive.
    QMap<quint32, quint32> memConfig;
    qint32 equalization = -1;
    std::optional<IpType> ipType;
    quint16 ecoId = 0;
    quint32 retries = 0;
    bool retry = false;
    quint32 closed = 0;
};

TEST_F(HwUnitRpcNetTest, RegisterAccessesReturnWhatTheyRead)
{
    // The engine hands commands over through the main thread's events: the client calls run
    // beside it.
    Off([&] {
        zelGrpc::MmrAccesProbeReply write = ProbeAccess(1, 0x20, {0xCAFE, 0xBEEF});
        EXPECT_TRUE(write.success());
        EXPECT_EQ(write.data_size(), 0);
        zelGrpc::MmrAccesProbeReply read = ProbeAccess(0, 0x20);
        EXPECT_TRUE(read.success());
        ASSERT_EQ(read.data_size(), 1);
        EXPECT_EQ(read.data(0), 0xCAFEu); // only the first entry was written

        // Writes first, then reads the same address. The read sends 0 as its data, so the 0x1234
        // in its reply must come from the register and not from an echo of the request.
        for (bool isWrite : {true, false}) {
            zelGrpc::MmrAccessRequest request;
            request.set_write(isWrite);
            request.set_address(0x24);
            request.set_data(isWrite ? 0x1234 : 0);
            request.set_mask(0xFFFFFFFF);
            grpc::ClientContext context;
            zelGrpc::MmrAccessReply reply;
            ASSERT_TRUE(stub->MmrAccess(&context, request, &reply).ok());
            EXPECT_TRUE(reply.success());
            EXPECT_EQ(reply.data(), 0x1234u);
        }
        // Register accesses are handled within the engine and its probe, so nothing may reach the
        // sink.
        EXPECT_EQ(forwarded.load(), 0);
    });
    // The service's log lines reach the engine on the main thread.
    nettest::WaitUntil(
        [this] {
            // Locked afresh for each poll and released at its end, so the log slot, which needs
            // the same mutex, can append between two polls.
            std::lock_guard<std::mutex> guard(logMutex);
            return log.join("\n").contains(
                "KsGrpcServiceHwUnit::MmrAccess\nwrite : 1\naddress : 0x24\ndata : "
                "0x1234\nmask : 0xffffffff\nportnr : " +
                PortText + "\n");
        },
        5000);
    std::lock_guard<std::mutex> guard(logMutex);
    EXPECT_TRUE(log.join("\n").contains("portnr : " + PortText));
}

TEST_F(HwUnitRpcNetTest, CaptureUnitQueriesLookTheUnitUpFirst)
{
    // The engine hands commands over through the main thread's events: the client calls run
    // beside it.
    Off([&] {
        {
            // An unknown logical unit still gives an OK status. The empty group list and the last
            // error are what tell the client, and neither the probe nor the sink sees anything.
            zelGrpc::CaptureFeaturesRequest request;
            request.set_logicalunituuid(99);
            grpc::ClientContext context;
            zelGrpc::CaptureFeaturesReply reply;
            ASSERT_TRUE(stub->CaptureFeatures(&context, request, &reply).ok());
            EXPECT_EQ(reply.channelgroup_size(), 0);
            EXPECT_TRUE(LastError().join("\n").contains(
                "Capture unit UUID not found for logical unit UUID 99 and capture unit index 0."));
            EXPECT_EQ(probe.Count("DataAndTrigger"), 0);
            EXPECT_EQ(forwarded.load(), 0); // nothing queued
        }
        {
            // Another capture unit of the same logical unit: the groups belong to link 40, so the
            // reply holds QSFP0 with four channels and SMA with channel 8.
            zelGrpc::CaptureFeaturesRequest request;
            request.set_logicalunituuid(kLogicalUnit);
            request.set_captureunitindex(1);
            grpc::ClientContext context;
            zelGrpc::CaptureFeaturesReply reply;
            ASSERT_TRUE(stub->CaptureFeatures(&context, request, &reply).ok());
            EXPECT_EQ(reply.version(), 1u);
            ASSERT_EQ(reply.channelgroup_size(), 2);
            EXPECT_EQ(reply.channelgroup(0).name(), "QSFP0");
            EXPECT_EQ(reply.channelgroup(0).indices_size(), 4);
            EXPECT_EQ(reply.channelgroup(1).indices(0), 8u);
            EXPECT_EQ(forwarded.load(), 1); // unhandled, on to the management queue
        }
        // The probe must be scripted before the call, since the reply's ranges are its answer
        // passed on: a maximum of 16 captures and two sample counts.
        probe.ranges.setNrOfCapturesRange({1, 16});
        probe.ranges.setSamplesPerCaptureList({1024, 2048});
        zelGrpc::CaptureRangesRequest request;
        request.set_logicalunituuid(kLogicalUnit);
        request.set_captureunitindex(2);
        request.set_samplewidth(32);
        request.set_transfertype(zelGrpc::Streaming);
        grpc::ClientContext context;
        zelGrpc::CaptureRangesReply reply;
        ASSERT_TRUE(stub->CaptureRanges(&context, request, &reply).ok());
        EXPECT_TRUE(reply.success());
        EXPECT_EQ(reply.nrofcapturesrange().max(), 16u);
        EXPECT_EQ(reply.samplespercapturelist_size(), 2);
        // The request did not carry the 64: the engine added it from the logical unit's entry.
        // Streaming reaches the probe as 1.
        EXPECT_EQ(probe.lastRanges.getProbeMemorySize(), 64);
        EXPECT_EQ(probe.lastRanges.getTransferType(), 1);
        // A ranges query must leave no capture context behind, as nothing was configured.
        EXPECT_EQ(engine->getCaptureControl()->ContextCount(), 0);
    });
}

TEST_F(HwUnitRpcNetTest, ProjectFileAndLinkMemoryGoToResourceManagement)
{
    // The engine hands commands over through the main thread's events: the client calls run
    // beside it.
    Off([&] {
        // Each field is chosen to show its conversion: DFE arrives as 1, ExtendedWidthIp as
        // IpType::ExtendedWidth, and 0x12345 is cut to its low 16 bits, giving 0x2345.
        zelGrpc::SendProjectFileRequest send;
        send.set_sessionuuid(3);
        send.set_logicalunituuid(kLogicalUnit);
        send.set_xceiverequal(zelGrpc::SendProjectFileRequest::DFE);
        send.set_iptype(zelGrpc::SendProjectFileRequest::ExtendedWidthIp);
        send.set_ecoid(0x12345);
        // Sizes are matched to capture units by position, not by the segment's UUID: 10 goes to
        // 501, 20 to 502 and 30 to 503.
        for (int size : {10, 20, 30}) {
            zelGrpc::MemorySegment* segment = send.add_memorysegment();
            segment->set_uuid(7777); // not read
            segment->set_size(size);
        }
        {
            grpc::ClientContext context;
            zelGrpc::SendProjectFileReply reply;
            ASSERT_TRUE(stub->SendProjectFile(&context, send, &reply).ok());
            EXPECT_TRUE(reply.success());
            // Taken only once the call has returned. Inspect needs the same mutex to record the
            // command, so holding it across an RPC could block the command being waited for.
            std::lock_guard<std::mutex> guard(inspectMutex);
            EXPECT_EQ(memConfig, (QMap<quint32, quint32>{{501, 10}, {502, 20}, {503, 30}}));
            EXPECT_EQ(equalization, 1);
            EXPECT_EQ(ipType, IpType::ExtendedWidth);
            EXPECT_EQ(ecoId, 0x2345);
        }
        // More segments than capture units, or an unknown logical unit: refused, nothing queued.
        send.add_memorysegment()->set_size(40);
        {
            // The request now has four segments for three capture units, so the fourth has no unit
            // to go to.
            grpc::ClientContext context;
            zelGrpc::SendProjectFileReply reply;
            ASSERT_TRUE(stub->SendProjectFile(&context, send, &reply).ok());
            EXPECT_FALSE(reply.success());
        }
        zelGrpc::LinkMemoryAllocationRequest allocate;
        allocate.set_logicalunituuid(98);
        {
            grpc::ClientContext context;
            zelGrpc::LinkMemoryAllocationReply reply;
            ASSERT_TRUE(stub->LinkMemoryAllocation(&context, allocate, &reply).ok());
            EXPECT_FALSE(reply.success());
            EXPECT_TRUE(LastError().join("\n").contains("logical unit UUID 98"));
        }
        // Still the one command of the first project file: the surplus segment and the unknown
        // unit 98 added nothing.
        EXPECT_EQ(forwarded.load(), 1);
        allocate.set_logicalunituuid(kLogicalUnit);
        // Fewer segments than capture units are accepted. The single size goes to the first unit,
        // giving {501: 5}, and 502 and 503 are left out of the map.
        allocate.add_memorysegment()->set_size(5);
        {
            grpc::ClientContext context;
            zelGrpc::LinkMemoryAllocationReply reply;
            ASSERT_TRUE(stub->LinkMemoryAllocation(&context, allocate, &reply).ok());
            std::lock_guard<std::mutex> guard(inspectMutex);
            EXPECT_EQ(memConfig, (QMap<quint32, quint32>{{501, 5}}));
            EXPECT_TRUE(retry);
            EXPECT_EQ(retries, 100u);
        }
        zelGrpc::CloseProjectFileRequest close;
        close.set_logicalunituuid(kLogicalUnit);
        grpc::ClientContext context;
        zelGrpc::CloseProjectFileReply reply;
        ASSERT_TRUE(stub->CloseProjectFile(&context, close, &reply).ok());
        std::lock_guard<std::mutex> guard(inspectMutex);
        EXPECT_EQ(closed, kLogicalUnit);
    });
}

TEST_F(HwUnitRpcNetTest, TransceiverTestsWithoutALinkFail)
{
    // The engine hands commands over through the main thread's events: the client calls run
    // beside it.
    Off([&] {
        {
            zelGrpc::IbertStateRequest request;
            request.set_logicalunituuid(kBare);
            grpc::ClientContext context;
            zelGrpc::IbertStateReply reply;
            ASSERT_TRUE(stub->IbertState(&context, request, &reply).ok());
            EXPECT_FALSE(reply.success());
            EXPECT_TRUE(LastError().join("\n").contains("Unit link not found for logical unit UUID 13."));
        }
        zelGrpc::EyeScanValueRequest request;
        request.set_logicalunituuid(kBare);
        grpc::ClientContext context;
        // A refused stream ends without a reply and with an OK status, so the first Read returns
        // false. The client has to ask for the last error to learn why.
        auto reader = stub->EyeScanValue(&context, request);
        zelGrpc::EyeScanValueReply reply;
        EXPECT_FALSE(reader->Read(&reply));
        EXPECT_TRUE(reader->Finish().ok());
        EXPECT_EQ(forwarded.load(), 0);
        EXPECT_EQ(probe.Count("IbertStateReq"), 0);
    });
}

TEST_F(HwUnitRpcNetTest, IbertAndEyeScanOverTheirRpcs)
{
    // The engine hands commands over through the main thread's events: the client calls run
    // beside it.
    Off([&] {
        zelGrpc::IbertConfigRequest config;
        config.set_logicalunituuid(kLogicalUnit);
        // Channel 3 is added before channel 1 to show that the order of the request is kept on the
        // way to the probe, not sorted.
        config.add_ibertconfig()->set_channelindex(3);
        config.add_ibertconfig()->set_channelindex(1);
        {
            grpc::ClientContext context;
            zelGrpc::IbertConfigReply reply;
            ASSERT_TRUE(stub->IbertConfig(&context, config, &reply).ok());
            EXPECT_TRUE(reply.success());
            std::lock_guard<std::mutex> guard(probe.mutex);
            ASSERT_EQ(probe.lastIbert.getConfigs().Size(), 2u);
            EXPECT_EQ(probe.lastIbert.getConfigs().At(0).getChId(), 3);
            EXPECT_EQ(probe.lastIbert.getConfigs().At(1).getChId(), 1);
        }
        {
            // Scripts the probe's answer for the state query below. The UUID is the link's, not
            // the logical unit's, because the hardware side knows only links here.
            auto stats = std::make_unique<IbertChannelStats>();
            stats->setChId(3);
            stats->setBits(999);
            stats->setErrors(4);
            std::lock_guard<std::mutex> guard(probe.mutex);
            probe.ibertState.setUuid(int32_t(kLink));
            probe.ibertState.AddChannelStats(std::move(stats));
        }
        {
            zelGrpc::IbertStateRequest request;
            request.set_logicalunituuid(kLogicalUnit);
            grpc::ClientContext context;
            zelGrpc::IbertStateReply reply;
            ASSERT_TRUE(stub->IbertState(&context, request, &reply).ok());
            EXPECT_TRUE(reply.success());
            ASSERT_EQ(reply.ibertstate_size(), 1);
            // The expected 0.005 is (4 + 1) / (999 + 1); the plain quotient 4 / 999 would be about
            // 0.004004 and fail.
            EXPECT_DOUBLE_EQ(reply.ibertstate(0).biterrorrate(), 0.005);
        }

        // A stream for channel 2: started, the values, done.
        {
            // This is the probe's answer to the eye scan start further down; its 8 steps must
            // reappear as xsteps in the control reply.
            auto started = std::make_unique<EyeScanStartedConfig>();
            started->setChId(2);
            started->setXSteps(8);
            started->setYSteps(4);
            std::lock_guard<std::mutex> guard(probe.mutex);
            probe.eyeScanStarted.setUuid(int32_t(kLink));
            probe.eyeScanStarted.AddConfig(std::move(started));
        }
        zelGrpc::EyeScanValueRequest valueRequest;
        valueRequest.set_logicalunituuid(kLogicalUnit);
        valueRequest.set_channelindex(2);
        // Declared outside the inner scopes because a client context must outlive the reader of
        // its stream, which is used until the end of the test.
        grpc::ClientContext streamContext;
        auto reader = stub->EyeScanValue(&streamContext, valueRequest);
        zelGrpc::EyeScanValueReply first;
        // The stream reports itself started before the scan is. Reading that reply first makes
        // sure the stream is being served by the time values arrive, so none can come too early.
        ASSERT_TRUE(reader->Read(&first));
        EXPECT_TRUE(first.started());
        EXPECT_EQ(first.value_size(), 0);
        {
            zelGrpc::EyeScanControlRequest start;
            start.set_logicalunituuid(kLogicalUnit);
            start.set_start(true);
            zelGrpc::EyeScanControlRequest::Config* c = start.add_config();
            c->set_chid(2);
            c->set_scantype(zelGrpc::HighRes);
            grpc::ClientContext context;
            zelGrpc::EyeScanControlReply reply;
            ASSERT_TRUE(stub->EyeScanControl(&context, start, &reply).ok());
            EXPECT_TRUE(reply.success());
            ASSERT_EQ(reply.config_size(), 1);
            EXPECT_EQ(reply.config(0).xsteps(), 8u);
        }
        // Delivers from its own thread so that a delivery that has to wait for the stream cannot
        // hold up the reads below.
        std::thread producer([this] {
            // The raw value is a fraction of 2^48: 2^47 / 2^48 gives the 0.5 expected below. This
            // point is not the last, so its reply is not done; the next one is, and after its
            // reply the stream ends with an OK status.
            DeliverEyeScanValues(2, int64_t(1) << 47, false);
            DeliverEyeScanValues(2, 0, true);
        });
        zelGrpc::EyeScanValueReply values;
        ASSERT_TRUE(reader->Read(&values));
        ASSERT_EQ(values.value_size(), 1);
        EXPECT_DOUBLE_EQ(values.value(0).value(), 0.5);
        EXPECT_FALSE(values.done());
        zelGrpc::EyeScanValueReply done;
        ASSERT_TRUE(reader->Read(&done));
        EXPECT_TRUE(done.done());
        EXPECT_FALSE(reader->Read(&done));
        EXPECT_TRUE(reader->Finish().ok());
        producer.join();
    });
}

TEST_F(HwUnitRpcNetTest, ACancelledStreamLeavesTheMessagePathFree)
{
    // The engine hands commands over through the main thread's events: the client calls run
    // beside it.
    Off([&] {
        // Shortened to 300 ms so that the 250 ms limit below is under it: a delivery that waited
        // out this time would fail the test.
        engine->getCaptureControl()->setReplyTimeoutMs(300);
        zelGrpc::EyeScanValueRequest request;
        request.set_logicalunituuid(kLogicalUnit);
        request.set_channelindex(5);
        auto streamContext = std::make_unique<grpc::ClientContext>();
        auto reader = stub->EyeScanValue(streamContext.get(), request);
        zelGrpc::EyeScanValueReply first;
        // Waiting for the started reply makes sure the cancellation hits a stream already being
        // served, not a call still on its way.
        ASSERT_TRUE(reader->Read(&first));
        streamContext->TryCancel();
        // The status is not checked, since a cancelled call is not expected to end with OK.
        reader->Finish();
        // The handler notices the cancellation within its poll; values then go nowhere at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * 100));
        QElapsedTimer clock;
        clock.start();
        // Two deliveries are timed together, so the limit covers both a first value that might
        // find the stream gone and a last one that would have ended it.
        DeliverEyeScanValues(5, 1, false);
        DeliverEyeScanValues(5, 2, true);
        EXPECT_LT(clock.elapsed(), 250);
        // The port still answers.
        zelGrpc::MmrAccesProbeReply read = ProbeAccess(0, 0x20);
        EXPECT_TRUE(read.success());
        EXPECT_EQ(read.data_size(), 1);
    });
}

TEST_F(HwUnitRpcNetTest, AnUnansweredQueryFailsAfterTheTimeOutWhileAnotherPortReads)
{
    ScriptedProbe otherProbe;
    // A second engine with its own probe but the same resources, on the neighbouring port. The
    // probe is declared first so that it outlives the engine that holds its encoder.
    KsEngineHwUnit other(4, nullptr, nullptr, &otherProbe.encoder, nullptr, &resources);
    otherProbe.AttachRoute([&other](HwMsg* msg) { other.HwMsgHandler(msg); });
    ASSERT_FALSE(other.Start(kPort + 1).HasError());
    auto otherStub = zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(
        QString("127.0.0.1:%1").arg(kPort + 1).toStdString(), grpc::InsecureChannelCredentials()));
    engine->getCaptureControl()->setReplyTimeoutMs(500);
    {
        std::lock_guard<std::mutex> guard(probe.mutex);
        // The probe keeps back its answer to the ranges query, so that the call on the first port
        // can end only by its timeout of 500 ms.
        probe.withhold = {"DataAndTrigger"};
    }
    Off([&] {
        // Stays -1 unless the other port's read succeeds, so the check for at least 0 below proves
        // success and not just speed.
        std::atomic<qint64> otherReadMs{-1};
        std::thread reader([&] {
            // Gives the ranges query a head start so that it is already waiting. The read is then
            // due within 300 ms, at about 400 ms, which is before the 500 ms timeout could release
            // anything.
            std::this_thread::sleep_for(100ms);
            QElapsedTimer clock;
            clock.start();
            zelGrpc::MmrAccesProbeRequest request;
            request.mutable_mmracces()->set_type(0);
            grpc::ClientContext context;
            zelGrpc::MmrAccesProbeReply reply;
            if (otherStub->MmrAccesProbe(&context, request, &reply).ok() && reply.success())
                otherReadMs = clock.elapsed();
        });
        zelGrpc::CaptureRangesRequest request;
        request.set_logicalunituuid(kLogicalUnit);
        QElapsedTimer clock;
        clock.start();
        grpc::ClientContext context;
        zelGrpc::CaptureRangesReply reply;
        ASSERT_TRUE(stub->CaptureRanges(&context, request, &reply).ok());
        const qint64 elapsed = clock.elapsed();
        // Joined before otherReadMs is checked, as only then is its value final.
        reader.join();
        EXPECT_FALSE(reply.success());
        EXPECT_GE(elapsed, 500);
        EXPECT_LT(elapsed, 2500);
        // The other port's read went through while this one waited.
        EXPECT_GE(otherReadMs.load(), 0);
        EXPECT_LT(otherReadMs.load(), 300);
        // Both layers leave an entry: the command that got no answer, with its code, and the query
        // that failed for it. The request named no index, so index 0 and thus capture unit 501 is
        // reported.
        const QString errors = LastError().join("\n");
        EXPECT_TRUE(errors.contains("Failed to send capture ranges command. (ERROR : 0x8003180e)"))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains("Failed to read capture ranges for capture UUID 501."));
    });
    // The same order as in TearDown: stop serving, then cut the route, whose lambda refers to the
    // local engine about to be destroyed.
    other.Stop();
    otherProbe.AttachRoute(nullptr);
}

} // namespace

namespace {

// The configuration sent by the capture tests. Its numbers are read back through GetCaptureConfig:
// 4 captures, 256 samples, trigger position 16 and counter value 5, with transferMode 2 coming
// back as Streaming. Change a number here and that test must follow.
const char* const kCaptureDocument =
    "<CaptureConfiguration id=\"f569471c-7a85-11eb-9439-0242ac130002\"><CaptureUnitConfig>"
    "<CaptureControlSettings><Data transferMode=\"2\" nrOfCaptures=\"4\" samplesPerCapture=\"256\"/>"
    "<TriggerAndQualification triggerPosition=\"16\" triggerCounterEnable=\"1\" triggerCounterValue=\"5\"/>"
    "</CaptureControlSettings></CaptureUnitConfig></CaptureConfiguration>";

// The capture RPCs against a capture unit of a session in use (session 7, logical unit 12).
class HwUnitCaptureRpcNetTest : public HwUnitRpcNetTest
{
protected:
    // The session can be added after the engine has started because the engine holds a pointer to
    // the resources. The folder for a capture is built from this entry as home, session, logical
    // unit: tester/7/12.
    void SetUp() override
    {
        HwUnitRpcNetTest::SetUp();
        userHome = KsHomeRoot() + "/tester";
        ASSERT_TRUE(QDir().mkpath(userHome));
        resources.sessions.insert(kLogicalUnit, FakeResources::UsedSession{7, userHome});
    }

    // Builds a valid request for capture unit 501 in which only the samples file varies. The
    // single probe is 16 bits wide, so one sample takes 2 bytes, which the download test relies on
    // for the size of its data.
    zelGrpc::SetCaptureConfigRequest ConfigRequest(const std::string& samplesFile)
    {
        zelGrpc::SetCaptureConfigRequest request;
        request.set_logicalunituuid(kLogicalUnit);
        request.set_captureunitindex(0);
        request.set_data(kCaptureDocument);
        zelGrpc::ProbeInfo* probeInfo = request.mutable_karvoconfig()->add_probeinfo();
        probeInfo->set_name("data");
        probeInfo->set_width(16);
        request.mutable_karvoconfig()->set_samplesfile(samplesFile);
        return request;
    }
    bool SetConfig(const zelGrpc::SetCaptureConfigRequest& request)
    {
        grpc::ClientContext context;
        zelGrpc::SetCaptureConfigReply reply;
        EXPECT_TRUE(stub->SetCaptureConfig(&context, request, &reply).ok());
        return reply.success();
    }
    // Splits the pairs into the request's two parallel lists, which the service matches by
    // position. An empty list is allowed and sends a request that names no unit.
    bool StartStop(bool start, bool stop,
                   std::vector<std::pair<quint32, quint32>> units = {{kLogicalUnit, 0}})
    {
        zelGrpc::CaptureStartStopRequest request;
        for (const auto& unit : units) {
            request.add_logicalunituuid(unit.first);
            request.add_captureunitindex(unit.second);
        }
        request.set_start(start);
        request.set_stop(stop);
        grpc::ClientContext context;
        zelGrpc::CaptureStartStopReply reply;
        EXPECT_TRUE(stub->CaptureStartStop(&context, request, &reply).ok());
        return reply.success();
    }
    // Leaves the capture unit index at its default of 0, so the state is that of capture unit 501.
    // The same holds for Delete and Download.
    zelGrpc::CaptureStateReply State()
    {
        zelGrpc::CaptureStateRequest request;
        request.set_logicalunituuid(kLogicalUnit);
        grpc::ClientContext context;
        zelGrpc::CaptureStateReply reply;
        EXPECT_TRUE(stub->CaptureState(&context, request, &reply).ok());
        return reply;
    }
    bool Delete(bool updateSdf)
    {
        zelGrpc::DeleteCaptureRequest request;
        request.set_logicalunituuid(kLogicalUnit);
        request.set_updatesdf(updateSdf);
        grpc::ClientContext context;
        zelGrpc::DeleteCaptureReply reply;
        EXPECT_TRUE(stub->DeleteCapture(&context, request, &reply).ok());
        return reply.success();
    }
    // Sets exactly one of the two flags: false asks for a stop.
    bool Download(bool start)
    {
        zelGrpc::DownloadStartStopRequest request;
        request.set_logicalunituuid(kLogicalUnit);
        request.set_start(start);
        request.set_stop(!start);
        grpc::ClientContext context;
        zelGrpc::DownloadStartStopReply reply;
        EXPECT_TRUE(stub->DownloadStartStop(&context, request, &reply).ok());
        return reply.success();
    }
    // Gives the code of the first entry only, and 0 when there is no error.
    quint32 LastErrorCode()
    {
        grpc::ClientContext context;
        zelGrpc::LastErrorReply reply;
        EXPECT_TRUE(stub->LastError(&context, zelGrpc::LastErrorRequest(), &reply).ok());
        return reply.error_size() > 0 ? quint32(reply.error(0).error()) : 0;
    }
    // The hardware's report that capture 501 has ended with one capture.
    void Ended()
    {
        // What follows depends on the configuration: with manual download the capture simply
        // becomes Ended, otherwise this report sets off the download.
        KComMsg_CaptureState state;
        state.setUuid(501);
        state.Payload().setState(KComCaptureState::Stored);
        state.Payload().setCaptureNr(1);
        probe.Send(state);
    }

    QString userHome;
};

} // namespace

TEST_F(HwUnitCaptureRpcNetTest, TheCaptureRpcsCarryTheirFieldsBothWays)
{
    Off([&] {
        zelGrpc::SetCaptureConfigRequest request = ConfigRequest("run1.sdf");
        request.mutable_karvoconfig()->set_datapadding(3);
        request.mutable_karvoconfig()->set_manualdatadownload(true);
        ASSERT_TRUE(SetConfig(request)) << LastError().join("\n").toStdString();

        // A gRPC client context serves a single call, so each call in this test needs one of its
        // own.
        grpc::ClientContext getContext;
        zelGrpc::GetCaptureConfigRequest get;
        get.set_logicalunituuid(kLogicalUnit);
        zelGrpc::GetCaptureConfigReply config;
        ASSERT_TRUE(stub->GetCaptureConfig(&getContext, get, &config).ok());
        EXPECT_TRUE(config.success());
        EXPECT_TRUE(config.found());
        EXPECT_EQ(config.transfermode(), zelGrpc::Streaming);
        EXPECT_EQ(config.nrofcapturesrequested(), 4);
        EXPECT_EQ(config.samplespercapture(), 256);
        EXPECT_EQ(config.triggerposition(), 16);
        EXPECT_TRUE(config.triggercounterenable());
        EXPECT_EQ(config.triggercountervalue(), 5);
        EXPECT_TRUE(config.manualdatadownload());

        // The samples file lies in the session's folder of the user's home.
        zelGrpc::CaptureStateReply state = State();
        EXPECT_TRUE(state.success());
        EXPECT_EQ(state.outputfolder(), "HOME/tester/7/12");

        // Another capture unit has no configuration: found, but not there.
        grpc::ClientContext otherContext;
        get.set_captureunitindex(1);
        zelGrpc::GetCaptureConfigReply none;
        ASSERT_TRUE(stub->GetCaptureConfig(&otherContext, get, &none).ok());
        EXPECT_TRUE(none.success());
        EXPECT_FALSE(none.found());
        EXPECT_EQ(none.samplespercapture(), 0);

        // Started, then stopped; the end of the capture with manual download leaves it done.
        EXPECT_TRUE(StartStop(true, false));
        // The start reaches the probe as action 1 and the stop below as action 3, both naming the
        // capture unit's UUID and not the logical unit's.
        EXPECT_EQ(probe.lastRun.getAction(), 1);
        EXPECT_EQ(probe.lastRun.getUuids(), (std::vector<int32_t>{501}));
        // While the capture runs, neither deleting it nor downloading from it is possible; both
        // are refused without disturbing the run, which the stop below still finds.
        EXPECT_FALSE(Delete(false));
        EXPECT_TRUE(LastError().join("\n").contains(
            "Capture delete for capture unit UUID 501 is not possible in state CcRunning."));
        EXPECT_FALSE(Download(true));
        EXPECT_TRUE(StartStop(false, true));
        EXPECT_EQ(probe.lastRun.getAction(), 3);
        // The abort shows as soon as the stop is accepted, before the hardware has reported. Only
        // that report then moves the state to Ended.
        state = State();
        EXPECT_TRUE(state.captureaborted());
        Ended();
        state = State();
        EXPECT_TRUE(state.success());
        EXPECT_EQ(state.state(), CaptureStateWire(CaptureStateCode::Ended));
        EXPECT_EQ(state.capturenr(), 1u);

        // The encoding is only ever stopped by the RPC, whatever it asks.
        zelGrpc::EncodeStartStopRequest encode;
        // Start is set on purpose, yet the error speaks of a stop; with no encoding running there
        // is nothing to stop, so the call fails.
        encode.set_logicalunituuid(kLogicalUnit);
        encode.set_start(true);
        grpc::ClientContext encodeContext;
        zelGrpc::EncodeStartStopReply encoded;
        ASSERT_TRUE(stub->EncodeStartStop(&encodeContext, encode, &encoded).ok());
        EXPECT_FALSE(encoded.success());
        EXPECT_TRUE(LastError().join("\n").contains("Encoding stop for capture unit UUID 501"));

        // Deleted with no encoded file: the old samples file stays, and the client is told.
        ASSERT_TRUE(QDir().mkpath(userHome + "/7/12"));
        QFile old(userHome + "/7/12/run1.sdf");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        // False here speaks only of the samples file: the capture itself is deleted all the same,
        // as the context count and the probe's one DeleteCapture show. The size of 3 bytes proves
        // that the old content was not replaced.
        EXPECT_FALSE(Delete(true));
        EXPECT_TRUE(LastError().join("\n").contains("was not updated"));
        EXPECT_EQ(QFileInfo(old.fileName()).size(), 3);
        // The context goes away some time after the reply, so the checks that depend on its
        // absence must wait for it.
        nettest::WaitUntil([&] { return engine->getCaptureControl()->ContextCount() == 0; }, 5000);
        EXPECT_EQ(probe.Count("DeleteCapture"), 1);
        EXPECT_FALSE(State().success());
        EXPECT_TRUE(LastError().join("\n").contains("has no capture configuration"));
    });
}

TEST_F(HwUnitCaptureRpcNetTest, ADownloadedCaptureIsEncodedAndPromoted)
{
    Off([&] {
        ASSERT_TRUE(SetConfig(ConfigRequest("sub/run2.sdf")));
        ASSERT_TRUE(StartStop(true, false));
        // 2000 bytes are 1000 samples of the 16-bit probe. The same size is scripted as the
        // probe's value on the next line, so that the announced amount and the packet agree.
        const QByteArray rows(2 * 1000, '\x11');
        probe.runValue[4] = quint64(rows.size());
        // Asked during the download, the hardware says the capture has ended.
        probe.state.setState(KComCaptureState::Stopped);
        Ended();
        // The download start goes through the engine's queue.
        ASSERT_TRUE(nettest::WaitUntil([&] { return probe.runs.size() >= 3; }, 5000));
        ASSERT_TRUE(nettest::WaitUntil(
            [&] { return State().state() == CaptureStateWire(CaptureStateCode::Transferring); }, 5000));
        // One packet carries all the data. It points into rows, which therefore has to stay alive
        // and unchanged while the packet is handled.
        HwCmdSampleData packet(501, reinterpret_cast<const uint8_t*>(rows.constData()), quint32(rows.size()),
                               0, true);
        // Handed to the engine directly and not through the probe. The packet stays owned by the
        // test, and its handled flag tells that the engine took it.
        engine->HandleHwCmd(&packet);
        EXPECT_TRUE(packet.getHandled());
        // The longer limit leaves room for the encoding, which has to finish before the state
        // becomes Ended.
        ASSERT_TRUE(nettest::WaitUntil(
            [&] { return State().state() == CaptureStateWire(CaptureStateCode::Ended); }, 20000));
        const zelGrpc::CaptureStateReply state = State();
        EXPECT_TRUE(state.success()) << LastError().join("\n").toStdString();
        EXPECT_FALSE(state.encodingaborted());
        const QString samplesFile = userHome + "/7/12/sub/run2.sdf";
        EXPECT_TRUE(QFile::exists(samplesFile + ".tmp"));
        EXPECT_TRUE(QFile::exists(userHome + "/7/12/sub/run2.rawi"));
        // Until now the encoded samples exist only under the .tmp name. Deleting with the update
        // flag gives them their final name, so afterwards the file is there and the .tmp is gone.
        EXPECT_TRUE(Delete(true)) << LastError().join("\n").toStdString();
        EXPECT_TRUE(QFile::exists(samplesFile));
        EXPECT_FALSE(QFile::exists(samplesFile + ".tmp"));
    });
}

namespace {

using Stub = zelGrpc::ZelGrpc::Stub;

// Calls any unary RPC of the stub through a member pointer, from which both message types are
// deduced. The reply type must have a success field; a call without a request sends an empty one.
// A failed transport is recorded as a test failure apart from the returned value.
template <class Req, class Rep>
bool UnarySuccess(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*),
                  const Req& request = Req())
{
    grpc::ClientContext context;
    Rep reply;
    EXPECT_TRUE((stub.*rpc)(&context, request, &reply).ok());
    return reply.success();
}

// The last reply's success of a sample-file job's stream; false without a reply.
template <class Req, class Rep>
bool StreamSuccess(Stub& stub,
                   std::unique_ptr<grpc::ClientReader<Rep>> (Stub::*rpc)(grpc::ClientContext*, const Req&),
                   const Req& request = Req())
{
    grpc::ClientContext context;
    // A port that served the job would still end the stream: a refusal never needs long.
    context.set_deadline(std::chrono::system_clock::now() + 10s);
    // The stream is read until Read returns false before Finish is called, so no reply is left
    // unread and the value kept is that of the last one.
    auto reader = (stub.*rpc)(&context, request);
    Rep reply;
    bool success = false;
    while (reader->Read(&reply))
        success = reply.success();
    reader->Finish();
    return success;
}

} // namespace

// A port whose session was given up with its probe refuses every request, each with the same
// coded reason as its last error, and nothing reaches the probe or the management queue; its
// last error itself still answers.
TEST_F(HwUnitCaptureRpcNetTest, APortWhoseSessionWasGivenUpRefusesEveryRequestSayingSo)
{
    Off([&] {
        // Configured before the session is given up, so that a later refusal cannot come from a
        // missing configuration.
        ASSERT_TRUE(SetConfig(ConfigRequest("run.sdf")));
        engine->GiveUpSession();
        EXPECT_TRUE(engine->isSessionGivenUp());
        // Counts the operations the probe has seen, under its mutex. The count is taken before the
        // requests and compared after them.
        const auto sentSoFar = [this] {
            std::lock_guard<std::mutex> lock(probe.mutex);
            return probe.ops.size();
        };
        const size_t sent = sentSoFar();
        const int queued = forwarded.load();

        // These requests are filled in well enough to be served on a working port. Others in the
        // table go out empty and must still get the same reason, which shows that the session is
        // checked before the arguments.
        zelGrpc::CaptureRangesRequest ranges;
        ranges.set_logicalunituuid(kLogicalUnit);
        zelGrpc::SendProjectFileRequest project;
        project.set_sessionuuid(3);
        project.set_logicalunituuid(kLogicalUnit);
        project.set_filename("road.prj");
        zelGrpc::CaptureStartStopRequest start;
        start.add_logicalunituuid(kLogicalUnit);
        start.add_captureunitindex(0);
        start.set_start(true);
        Stub& unit = *stub;
        // Pairs each RPC with a call that returns true if it was served; the name labels failures.
        // The lambdas capture by reference, so the requests above must live as long as the table.
        const std::vector<std::pair<const char*, std::function<bool()>>> requests = {
            {"MmrAccess", [&] { return UnarySuccess(unit, &Stub::MmrAccess); }},
            {"MmrAccesProbe", [&] { return UnarySuccess(unit, &Stub::MmrAccesProbe); }},
            {"MmrAccesIp", [&] { return UnarySuccess(unit, &Stub::MmrAccesIp); }},
            {"SendProjectFile", [&] { return UnarySuccess(unit, &Stub::SendProjectFile, project); }},
            {"CloseProjectFile", [&] { return UnarySuccess(unit, &Stub::CloseProjectFile); }},
            {"LinkMemoryAllocation", [&] { return UnarySuccess(unit, &Stub::LinkMemoryAllocation); }},
            {"CaptureFeatures",
             [&] {
                 // Written out because this call is judged by whether channel groups came back and
                 // not by a success flag.
                 grpc::ClientContext context;
                 zelGrpc::CaptureFeaturesRequest request;
                 request.set_logicalunituuid(kLogicalUnit);
                 zelGrpc::CaptureFeaturesReply reply;
                 EXPECT_TRUE(unit.CaptureFeatures(&context, request, &reply).ok());
                 return reply.channelgroup_size() > 0;
             }},
            {"CaptureRanges", [&] { return UnarySuccess(unit, &Stub::CaptureRanges, ranges); }},
            {"SetCaptureConfig", [&] { return SetConfig(ConfigRequest("run.sdf")); }},
            {"GetCaptureConfig", [&] { return UnarySuccess(unit, &Stub::GetCaptureConfig); }},
            {"CaptureStartStop", [&] { return UnarySuccess(unit, &Stub::CaptureStartStop, start); }},
            {"DownloadStartStop", [&] { return Download(true); }},
            {"EncodeStartStop", [&] { return UnarySuccess(unit, &Stub::EncodeStartStop); }},
            {"CaptureState", [&] { return State().success(); }},
            {"DeleteCapture", [&] { return Delete(false); }},
            {"IbertConfig", [&] { return UnarySuccess(unit, &Stub::IbertConfig); }},
            {"IbertControl", [&] { return UnarySuccess(unit, &Stub::IbertControl); }},
            {"IbertState", [&] { return UnarySuccess(unit, &Stub::IbertState); }},
            {"EyeScanControl", [&] { return UnarySuccess(unit, &Stub::EyeScanControl); }},
            {"EyeScanValue",
             [&] {
                 grpc::ClientContext context;
                 // A stream that was served would wait for a scan's values until this.
                 context.set_deadline(std::chrono::system_clock::now() + 10s);
                 zelGrpc::EyeScanValueRequest request;
                 request.set_logicalunituuid(kLogicalUnit);
                 auto reader = unit.EyeScanValue(&context, request);
                 zelGrpc::EyeScanValueReply reply;
                 // Any reply counts as served, because a working stream sends its started reply
                 // before there are values.
                 const bool any = reader->Read(&reply);
                 reader->Finish();
                 return any;
             }},
            {"SdfExpandBus", [&] { return StreamSuccess(unit, &Stub::SdfExpandBus); }},
            {"SdfCreateBus", [&] { return StreamSuccess(unit, &Stub::SdfCreateBus); }},
            {"SdfSwapBus", [&] { return StreamSuccess(unit, &Stub::SdfSwapBus); }},
            {"SdfExport", [&] { return StreamSuccess(unit, &Stub::SdfExport); }},
            {"SdfExportAbort", [&] { return UnarySuccess(unit, &Stub::SdfExportAbort); }},
        };
        for (const auto& request : requests) {
            SCOPED_TRACE(request.first);
            // Each refusal is the request's own: the last error is cleared before.
            engine->getService()->SetLastError(VelRes());
            EXPECT_FALSE(request.second());
            // LastErrorCode and LastError are RPCs on the same port, so these lines also show that
            // the last error can still be asked for.
            EXPECT_EQ(LastErrorCode(), KsErr::ResSessionNotInUse);
            const QString why = LastError().join("\n");
            EXPECT_TRUE(why.contains(
                QString("Capture port %1 serves nothing any more: session 3 was given up with its probe")
                    .arg(kPort)))
                << why.toStdString();
        }
        EXPECT_EQ(sentSoFar(), sent);
        EXPECT_EQ(forwarded.load(), queued);
    });
}

TEST_F(HwUnitCaptureRpcNetTest, BadRequestsAreRefusedBeforeAnythingIsQueued)
{
    Off([&] {
        // Samples files outside the session's folder.
        ASSERT_TRUE(QDir().mkpath(userHome + "/7/12"));
        // A link inside the session's folder that leads out of it: "out/run.sdf" looks harmless as
        // text and is caught only if the link is resolved.
        ASSERT_TRUE(QFile::link("/tmp", userHome + "/7/12/out"));
        // In order: no name, climbing out directly, climbing out through a subfolder, an absolute
        // path, climbing with a backslash, a drive letter, a network share, and the link made
        // above.
        for (const char* name : {"", "../run.sdf", "a/../../run.sdf", "/etc/run.sdf", "..\\run.sdf",
                                 "C:/run.sdf", "\\\\host\\run.sdf", "out/run.sdf"}) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(SetConfig(ConfigRequest(name)));
            const QString last = LastError().join("\n");
            EXPECT_TRUE(last.contains("is refused")) << last.toStdString();
            EXPECT_EQ(LastErrorCode(), KsErr::CaptureCfgInvalid);
        }
        EXPECT_EQ(probe.Count("CaptureConfig"), 0);

        // A logical unit that no session in use holds, and one that does not exist.
        resources.sessions.clear();
        // Logical unit 12 still exists in the resources, so this error is about the session only.
        EXPECT_FALSE(SetConfig(ConfigRequest("run.sdf")));
        EXPECT_TRUE(LastError().join("\n").contains("User session not found for user link uuid 12."));
        zelGrpc::SetCaptureConfigRequest unknown = ConfigRequest("run.sdf");
        // No session is left for any unit, yet the error names the capture unit: that lookup comes
        // before the one for the session.
        unknown.set_logicalunituuid(99);
        EXPECT_FALSE(SetConfig(unknown));
        EXPECT_TRUE(LastError().join("\n").contains(
            "Capture unit UUID not found for logical unit UUID 99 and capture unit index 0."));
        EXPECT_EQ(probe.Count("CaptureConfig"), 0);

        // A start naming an unknown pair starts nothing; an empty one does nothing.
        EXPECT_FALSE(StartStop(true, false, {{kLogicalUnit, 0}, {99, 0}}));
        EXPECT_TRUE(LastError().join("\n").contains("logical unit UUID 99"));
        EXPECT_TRUE(StartStop(true, false, {}));
        // One logical unit with no capture unit index: lists of different length cannot be paired,
        // and the request is refused instead of taking index 0.
        zelGrpc::CaptureStartStopRequest uneven;
        uneven.add_logicalunituuid(kLogicalUnit);
        uneven.set_start(true);
        grpc::ClientContext context;
        zelGrpc::CaptureStartStopReply reply;
        ASSERT_TRUE(stub->CaptureStartStop(&context, uneven, &reply).ok());
        EXPECT_FALSE(reply.success());
        EXPECT_EQ(probe.Count("CaptureRun"), 0);

        // A start before any configuration.
        EXPECT_FALSE(StartStop(true, false));
        EXPECT_TRUE(LastError().join("\n").contains(
            "Capture start for capture unit UUID 501 is not possible in state CcIdle"));
    });
}
