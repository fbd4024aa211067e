/*
 * Exercises the routing of incoming messages and sample blocks: which key a message gets, which
 * registered receiver is offered it, and what happens to it when nobody consumes it. The fixture
 * puts resource management behind the router and plays the clients' side itself, recording offers,
 * log lines and sent status messages under one mutex. A receiver takes part from Register until
 * its Registration is destroyed, so the tests keep the registrations in variables declared after
 * the receivers. Further tests route on one thread while receivers come and go on another.
 */
#include "probes/HwRouter.h"
#include "common/KsErrorCodes.h"
#include "common/KsErrorTable.h"
#include "hwlink/core/BufferPool.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsgCaptureState.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgDataAndTrigger.h"
#include "hwlink/msg/HwMsgEyeScanStarted.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgIbertState.h"
#include "hwlink/msg/HwMsgIpInfo.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "hwlink/msg/HwMsgUsbCorrupted.h"
#include "probes/tests/RouteTestSupport.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmNotifyIntf.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The link goes into the payload's uuid, which is where the routing key must come from: link 40
// has to give the key {Link, 40}.
std::unique_ptr<HwMsg> IbertStateOf(quint32 link)
{
    IbertState state;
    state.setUuid(int32_t(link));
    return std::make_unique<HwMsgIbertState>(state, 0, 0);
}

// Built without a sequence number; a receiver that is offered it sees 0, which is why a later test
// expects "testing:0".
std::unique_ptr<HwMsg> EyeScanValueOf(quint32 link)
{
    EyeScanValue value;
    value.setUuid(int32_t(link));
    return std::make_unique<HwMsgEyeScanValue>(value);
}

std::unique_ptr<HwMsg> EyeScanStartedOf(quint32 link)
{
    EyeScanStarted started;
    started.setUuid(int32_t(link));
    return std::make_unique<HwMsgEyeScanStarted>(started, 0);
}

// Sequence number 0 stands for a status that answers no command. The error code and text are fixed
// because a test below compares the complete log entry built from them.
std::unique_ptr<HwMsgGenericMsg> Status(quint32 sequenceNr, quint32 uuid, StatusSeverity severity)
{
    auto msg = std::make_unique<HwMsgGenericMsg>(sequenceNr);
    msg->setUuid(uuid);
    msg->setMsgType(severity);
    msg->setErrCode(0xf0010010);
    msg->setMessage("<LINK>:: Link synchronised and enabled.");
    return msg;
}

TEST(HwRouteKey, EachMessageAndBlockOfSamplesIsKeyedByWhatItBelongsTo)
{
    const std::vector<uint8_t> bytes(16, 0);
    // The capture state shows how the sequence number decides: with 12 it is the answer to a
    // command and keyed {Sequence, 12}, with 0 it is a report and keyed by its capture unit,
    // {Capture, 501}. A status message stays under Sequence even with 0. The plain HwMsg rows
    // carry a known type id without being that class, so the key has to depend on the object's
    // real type; trusting the id alone would read a payload that is not there.
    const struct
    {
        const char* what;
        std::unique_ptr<HwMsg> msg;
        HwRouteKey key;
    } rows[] = {
        {"acknowledgement", std::make_unique<HwMsgCmdAck>(5), {HwRouteKey::Sequence, 5}},
        {"acknowledgement with a value", std::make_unique<HwMsgCmdAckValue>(6), {HwRouteKey::Sequence, 6}},
        {"register reply", std::make_unique<HwMsgMmrAccess>(7), {HwRouteKey::Sequence, 7}},
        {"data and trigger",
         std::make_unique<HwMsgDataAndTrigger>(DataAndTriggerReply(), 8, 501),
         {HwRouteKey::Sequence, 8}},
        {"system information", std::make_unique<HwMsgSystemInfo>(SystemInfo(), 9), {HwRouteKey::Sequence, 9}},
        {"IP information", std::make_unique<HwMsgIpInfo>(IpInfo(), 10), {HwRouteKey::Sequence, 10}},
        {"status of a command", Status(11, 40, StatusSeverity::Error), {HwRouteKey::Sequence, 11}},
        {"status of no command", Status(0, 40, StatusSeverity::Error), {HwRouteKey::Sequence, 0}},
        {"capture state asked for",
         std::make_unique<HwMsgCaptureState>(CaptureState(), 12, 501),
         {HwRouteKey::Sequence, 12}},
        {"capture state reported",
         std::make_unique<HwMsgCaptureState>(CaptureState(), 0, 501),
         {HwRouteKey::Capture, 501}},
        {"IBERT state", IbertStateOf(40), {HwRouteKey::Link, 40}},
        {"eye scan started", EyeScanStartedOf(41), {HwRouteKey::Link, 41}},
        {"eye scan value", EyeScanValueOf(42), {HwRouteKey::Link, 42}},
        {"corrupted PCIe packet", std::make_unique<HwMsgPciCorrupted>(), {HwRouteKey::Packet, 0}},
        {"corrupted USB packet", std::make_unique<HwMsgUsbCorrupted>(), {HwRouteKey::Packet, 0}},
        {"another kind", std::make_unique<HwMsg>(0x12345, 13, 14), {HwRouteKey::None, 0}},
        {"a base that only carries the IBERT state's id",
         std::make_unique<HwMsg>(HwMsgIbertState::kType, 13, 14),
         {HwRouteKey::None, 0}},
        {"a base that only carries the eye scan value's id",
         std::make_unique<HwMsg>(HwMsgEyeScanValue::kType, 13, 14),
         {HwRouteKey::None, 0}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HwRouteKey::Of(*row.msg), row.key) << row.what;
    // Sample blocks are commands, not messages, and go by the capture unit's uuid; their contents
    // play no part in the key.
    EXPECT_EQ(HwRouteKey::Of(HwCmdSampleData(501, bytes.data(), quint32(bytes.size()), 0, false)),
              (HwRouteKey{HwRouteKey::Capture, 501}));
    EXPECT_EQ(HwRouteKey::Of(HwCmd(HwCmd::kTypeMmrAccess)), (HwRouteKey{HwRouteKey::None, 0}));
    EXPECT_EQ(HwRouteKey::Of(HwCmd(HwCmd::kTypeSampleData)), (HwRouteKey{HwRouteKey::None, 0}))
        << "a base that only carries the samples' id";
}

// The router of a probe interface without hardware, resource management behind it, and the
// clients' side of the status messages.
class HwRouterTest : public ::testing::Test, public RmNotifyIntf
{
protected:
    HwRouterTest()
    {
        KsErrorTable::Table();
        // Connected without a context object, so the lambda runs on whichever thread emits the
        // line; hence the lock, as some tests route from threads of their own.
        QObject::connect(&router(), &LoggingQObject::Log,
                         [this](QString text, VelLog::MessageType type, bool) {
                             std::lock_guard<std::mutex> lock(mutex);
                             lines.append(text);
                             types.append(type);
                         });
        QObject::connect(&resources, &LoggingQObject::Log, [this](QString text, VelLog::MessageType, bool) {
            std::lock_guard<std::mutex> lock(mutex);
            rmLines.append(text);
        });
        router().setResourceManagement(&resources);
        router().setNotify(this);
    }
    // resources is declared after probes and is therefore destroyed first, so the router must stop
    // pointing at it before the members go.
    ~HwRouterTest() override { router().setResourceManagement(nullptr); }

    VelRes SendHwUnitMsg(HwMsgGenericMsg* msg) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(msg->getErrCode());
        return VelRes();
    }

    HwRouter& router() { return probes.getRouter(); }
    // A receiver that holds the keys given and consumes every message it is offered, noting
    // it under its name.
    std::unique_ptr<HwRouter::Registration> Hold(TestReceiver& receiver, const QString& name,
                                                 std::vector<HwRouteKey> keys, bool consume = true)
    {
        // The keys are copied into the lambda, because the parameter is gone by the time the
        // router asks.
        receiver.holds = [keys](const HwRouteKey& key) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        };
        receiver.take = [this, name, consume](HwMsg& msg) {
            std::lock_guard<std::mutex> lock(mutex);
            // An entry reads name:sequence number, for example "first:5", so the list shows who
            // was offered what and in which order.
            offered << QString("%1:%2").arg(name).arg(msg.getSequenceNr());
            // With consume false the offer is noted but the message stays unhandled, which lets a
            // test follow it on to resource management.
            if (consume)
                msg.setHandled(true);
        };
        return router().Register(receiver);
    }

    BareProbes probes;
    ResourceManagement resources{&probes, nullptr};
    std::mutex mutex; // guards what the router and resource management said
    QStringList offered;
    QStringList lines;
    QList<VelLog::MessageType> types;
    QStringList rmLines;
    std::vector<quint32> sent;
};

TEST_F(HwRouterTest, AMessageGoesToTheOneReceiverThatHoldsItsKeyAndNoOther)
{
    TestReceiver first, second, third;
    // The returned registration has to be kept: discarding it would end the registration at once.
    // Being declared after the receivers, it also ends before they are destroyed.
    const auto a = Hold(first, "first", {{HwRouteKey::Sequence, 5}});
    const auto b = Hold(second, "second", {{HwRouteKey::Sequence, 7}, {HwRouteKey::Sequence, 5}});
    const auto c = Hold(third, "third", {{HwRouteKey::Sequence, 8}});
    EXPECT_EQ(router().ReceiverCount(), 3);
    router().TakeMsg(std::make_unique<HwMsgCmdAck>(7));
    // Two receivers hold 5: the one that registered first has it.
    router().TakeMsg(std::make_unique<HwMsgCmdAck>(5));
    router().TakeMsg(std::make_unique<HwMsgCmdAck>(8));
    // Number 5 appears once although second holds it too: it never reached second, whose only
    // entry is 7.
    EXPECT_EQ(offered, QStringList({"second:7", "first:5", "third:8"}));
    // Consumed: neither the exchange nor resource management saw them.
    EXPECT_TRUE(rmLines.isEmpty()) << rmLines.join("\n").toStdString();
}

TEST_F(HwRouterTest, WhatNoReceiverConsumesGoesToResourceManagementOnce)
{
    TestReceiver leaving;
    const auto registered = Hold(leaving, "leaving", {{HwRouteKey::Sequence, 9}}, false);
    // Held but left, and held by nobody: each reaches the link state machine once.
    router().TakeMsg(std::make_unique<HwMsgMmrAccess>(9));
    router().TakeMsg(std::make_unique<HwMsgMmrAccess>(10));
    EXPECT_EQ(offered, QStringList({"leaving:9"}));
    // Both register replies end in this same line, so a count of 2 means one pass each; a message
    // passed on twice would make it 3.
    EXPECT_EQ(rmLines.count("RmFsmIpLink::Handle : message type 0x00021001 not handled."), 2)
        << rmLines.join("\n").toStdString();
}

TEST_F(HwRouterTest, AStatusMessageNobodyConsumedIsLoggedAndSentToTheClientsThenPassedOn)
{
    // The uuid matters as well as the severity: Critical with uuid 0 becomes a broadcast, while
    // Critical with uuid 7 is a critical error. Debug is logged as Info.
    const struct
    {
        quint32 uuid;
        StatusSeverity severity;
        VelLog::MessageType type;
    } cases[] = {
        {0, StatusSeverity::Critical, VelLog::Broadcast},
        {7, StatusSeverity::Warning, VelLog::Warning},
        {7, StatusSeverity::Error, VelLog::Error},
        {7, StatusSeverity::Critical, VelLog::CriticalError},
        {7, StatusSeverity::Info, VelLog::Info},
        {7, StatusSeverity::Debug, VelLog::Info},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HwRouter::LogTypeOf(*Status(0x1f, c.uuid, c.severity)), c.type)
            << c.uuid << " " << static_cast<int>(c.severity);

    // Left by the receiver whose read it failed, and held by nobody: both logged and sent.
    TestReceiver reading;
    const auto registered = Hold(reading, "reading", {{HwRouteKey::Sequence, 0x1f}}, false);
    router().TakeMsg(Status(0x1f, 12, StatusSeverity::Error));
    router().TakeMsg(Status(0x20, 12, StatusSeverity::Error));
    // An assertion rather than an expectation, because the first entry is indexed next.
    ASSERT_EQ(lines.size(), 2);
    // Pins the layout of the entry: the sequence number and error code in hex, the uuid in
    // decimal, and Error shown as type 3.
    EXPECT_EQ(lines[0],
              "\nReceived generic message:\n\ttype : 3\n\tsequenceNr : 0x1f\n\tuuid : 12\n\terrCode : "
              "0xf0010010\n\tmessage : <LINK>:: Link synchronised and enabled.\n");
    EXPECT_EQ(types[0], VelLog::Error);
    EXPECT_EQ(sent.size(), 2u);

    // Consumed by its receiver: neither logged nor sent.
    TestReceiver taking;
    const auto taken = Hold(taking, "taking", {{HwRouteKey::Sequence, 0x21}});
    router().TakeMsg(Status(0x21, 12, StatusSeverity::Error));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_EQ(sent.size(), 2u);

    // Before the clients' notifications are wired there is no one to tell.
    router().setNotify(nullptr);
    router().TakeMsg(Status(0x22, 12, StatusSeverity::Error));
    // The log entry depends on the notifier too: without one the message adds no line, and both
    // counts stay at 2.
    EXPECT_EQ(lines.size(), 2);
    EXPECT_EQ(sent.size(), 2u);
}

// The clients' side of a status message, slow: each sending waits until the test lets it go,
// as a client that does not answer holds its notification for up to 2 s.
class SlowNotify : public RmNotifyIntf
{
public:
    VelRes SendHwUnitMsg(HwMsgGenericMsg*) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Announced before the wait, so the test knows that the router is inside the notification.
        // The wait gives up the mutex, which lets Release get in.
        sending = true;
        changed.notify_all();
        // The 60 s limit is deliberately longer than the 30 s the test allows the port's opening,
        // so the notification cannot end by itself and hide an opening that waited for it. The
        // predicate also covers a release that came before the wait and spurious wake-ups.
        changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
        return VelRes();
    }
    bool WaitUntilSending()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // False means that no notification began within 30 s. The flag is never reset, so a
        // notification that started earlier counts as well.
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return sending; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex; // guards sending and released
    std::condition_variable changed;
    bool sending = false;
    bool released = false;
};

TEST_F(HwRouterTest, PortsComeAndGoAndSamplesFlowWhileAClientIsNotified)
{
    SlowNotify slow;
    router().setNotify(&slow);
    const std::vector<uint8_t> bytes(64, 0x5A);
    TestReceiver capturing;
    // Atomic because it is counted on the thread that delivers the samples and read on the test's.
    std::atomic<int> samples{0};
    capturing.holds = [](const HwRouteKey& key) { return key == HwRouteKey{HwRouteKey::Capture, 501}; };
    capturing.takeCmd = [&samples](std::unique_ptr<HwCmd>) { ++samples; };
    const auto registered = router().Register(capturing);

    // Needs a thread of its own, since this call does not return until the slow client is
    // released.
    std::thread notifying([this] { router().TakeMsg(Status(0x30, 12, StatusSeverity::Error)); });
    ASSERT_TRUE(slow.WaitUntilSending());
    // A port opens and closes, as a client's SessionUse and its release do, while the samples
    // of another port's capture come in.
    auto meanwhile = std::async(std::launch::async, [&] {
        TestReceiver opened;
        auto port = router().Register(opened);
        router().TakeCmd(
            std::make_unique<HwCmdSampleData>(501, bytes.data(), quint32(bytes.size()), 0, false));
        port.reset();
    });
    // If registering or delivering needed a lock held during the notification, the task would
    // still be stuck after 30 s and ended would be false. That is only noted, not asserted, so
    // that the release and the joins below still run.
    const bool ended = meanwhile.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the port's opening waits for the client's notification";
    // Has to come before the join, as the notifying thread is waiting for exactly this.
    slow.Release();
    notifying.join();
    meanwhile.wait();
    EXPECT_EQ(samples.load(), 1);
    // Only capturing is left; the port opened meanwhile has gone with its registration.
    EXPECT_EQ(router().ReceiverCount(), 1);
    // The notification ran to its end, then the message went on.
    EXPECT_EQ(lines.size(), 1);
    // slow is a local of this test, so the router must let go of it before it is destroyed.
    router().setNotify(nullptr);
}

TEST_F(HwRouterTest, ATransceiverTestMessageOfALinkNoEngineTestsIsLoggedOnce)
{
    // With no engine at all nobody could have tested it: only resource management says so.
    router().TakeMsg(IbertStateOf(40));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(rmLines.size(), 1);

    // first and second hold no key at all; their mere presence makes the router report a link that
    // nobody tests. With two of them registered, one line per message shows that the report is not
    // made per receiver.
    TestReceiver first, second, testing;
    const auto a = Hold(first, "first", {});
    const auto b = Hold(second, "second", {});
    router().TakeMsg(IbertStateOf(40));
    router().TakeMsg(EyeScanStartedOf(40));
    router().TakeMsg(EyeScanValueOf(40));
    EXPECT_EQ(lines, QStringList({VelRes::ErrorText(KsErr::ResNoContextForIbertState),
                                  VelRes::ErrorText(KsErr::ResNoContextForEyeScanStarted),
                                  VelRes::ErrorText(KsErr::ResNoContextForEyeScanValue)}));
    // The severity differs by message: a stray IBERT state is a warning, the two eye scan messages
    // are errors.
    EXPECT_EQ(types, (QList<VelLog::MessageType>{VelLog::Warning, VelLog::Error, VelLog::Error}));

    // The link's own engine takes it.
    lines.clear();
    const auto c = Hold(testing, "testing", {{HwRouteKey::Link, 40}});
    router().TakeMsg(EyeScanValueOf(40));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(offered, QStringList({"testing:0"}));
}

TEST_F(HwRouterTest, SamplesGoToTheReceiverOfTheirCaptureUnitOrNowhere)
{
    const std::vector<uint8_t> bytes(4096, 0x5A);
    // The pool is shared by the whole process, so the test compares with the count at its start
    // instead of assuming zero.
    const std::size_t before = BufferPool::Instance().InUse(4096);
    TestReceiver other, capturing;
    std::vector<std::unique_ptr<HwCmd>> taken;
    other.holds = [](const HwRouteKey& key) { return key == HwRouteKey{HwRouteKey::Capture, 502}; };
    capturing.holds = [](const HwRouteKey& key) { return key == HwRouteKey{HwRouteKey::Capture, 501}; };
    // The receiver takes over the command itself, not a reference, so the samples' buffer stays in
    // use for as long as taken holds it.
    capturing.takeCmd = [&taken](std::unique_ptr<HwCmd> cmd) { taken.push_back(std::move(cmd)); };
    const auto a = router().Register(other);
    const auto b = router().Register(capturing);
    // Unit 501 has a receiver and 503 has none, while 502 is held but gets nothing: exactly one
    // command must arrive.
    router().TakeCmd(std::make_unique<HwCmdSampleData>(501, bytes.data(), quint32(bytes.size()), 0, false));
    router().TakeCmd(std::make_unique<HwCmdSampleData>(503, bytes.data(), quint32(bytes.size()), 0, true));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(cast<HwCmdSampleData>(*taken[0]).getCaptureUnitUuid(), 501u);
    // The one nobody holds went at once, its buffer back in the pool.
    EXPECT_EQ(BufferPool::Instance().InUse(4096), before + 1);
    // Destroying the kept command gives its buffer back, which brings the count to where it began.
    taken.clear();
    EXPECT_EQ(BufferPool::Instance().InUse(4096), before);
}

TEST_F(HwRouterTest, ACorruptedPacketIsTakenByTheFirstReceiverThatHoldsPackets)
{
    // Nobody holds packets yet, so this one ends in resource management and leaves one line there.
    router().TakeMsg(std::make_unique<HwMsgPciCorrupted>());
    EXPECT_EQ(rmLines.size(), 1);
    TestReceiver capture;
    // A corrupted packet names no command, unit or link, so its key has the fixed value 0, and the
    // same key covers PCIe and USB packets.
    const auto registered = Hold(capture, "capture", {{HwRouteKey::Packet, 0}});
    router().TakeMsg(std::make_unique<HwMsgUsbCorrupted>());
    EXPECT_EQ(offered, QStringList({"capture:0"}));
    // Still the one line from before: the consumed packet did not get as far as resource
    // management.
    EXPECT_EQ(rmLines.size(), 1);
}

TEST_F(HwRouterTest, EveryReceiverLetsGoOfAProbeThatGoesAndAGoneOneHearsNothing)
{
    TestReceiver first, second;
    // Not const like the other, because this registration is ended in the middle of the test.
    auto a = router().Register(first);
    const auto b = router().Register(second);
    router().DetachProbe();
    a.reset();
    router().DetachProbe();
    // The first detach reached both receivers, the second only the one still registered, hence 1
    // and 2.
    EXPECT_EQ(first.detached, 1);
    EXPECT_EQ(second.detached, 2);
    EXPECT_EQ(router().ReceiverCount(), 1);
}

TEST_F(HwRouterTest, NeverOffersAnythingToAReceiverWhoseRegistrationHasGone)
{
    // Messages are routed on one thread while receivers come and go on another; a receiver is
    // deleted right after its registration ends, which the sanitizer reports if a delivery
    // still used it.
    std::atomic<bool> stop{false};
    std::atomic<int> routed{0};
    std::thread delivering([&] {
        while (!stop) {
            // The numbers run 1, 2, 3, 4 and round again. The receivers hold 1 to 3, so every
            // fourth message finds none and takes the way to resource management.
            router().TakeMsg(std::make_unique<HwMsgMmrAccess>(quint32(routed % 4 + 1)));
            ++routed;
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // At least 200 rounds are made. If fewer than 2000 messages have been routed by then, the
    // rounds go on until that number or the 10 s limit is reached, so that a delivery thread slow
    // to start still overlaps with registrations.
    for (int round = 0; round < 200 || (routed < 2000 && std::chrono::steady_clock::now() < until); ++round) {
        std::vector<std::unique_ptr<TestReceiver>> receivers;
        std::vector<std::unique_ptr<HwRouter::Registration>> registrations;
        for (quint32 seq = 1; seq <= 3; ++seq) {
            receivers.push_back(std::make_unique<TestReceiver>());
            // Compares the value alone, which is enough here since only register replies are
            // routed.
            receivers.back()->holds = [seq](const HwRouteKey& key) { return key.value == seq; };
            receivers.back()->take = [](HwMsg& msg) { msg.setHandled(true); };
            registrations.push_back(router().Register(*receivers.back()));
        }
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            // The order under test: once the registration's reset returns, no delivery may still
            // be using the receiver, because it is deleted on the next line.
            registrations[i].reset();
            receivers[i].reset();
        }
    }
    // Must be set before the join, as the delivering loop ends only on this flag.
    stop = true;
    delivering.join();
    // Without a single routed message the rounds would have proved nothing.
    EXPECT_GT(routed.load(), 0);
    EXPECT_EQ(router().ReceiverCount(), 0);
}

} // namespace
