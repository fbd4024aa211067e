/*
 * Runs a message handler against a map of engines and checks which engine takes a reply, what is
 * logged when nobody takes a message, and that routing copes with a map that another thread
 * changes. A command is queued on an engine first, the fake probe shows the sequence number it
 * went out with, and a reply built with that number is handed to the handler. The handler is given
 * a pointer to the map, so each test declares the map before the handler and keeps it alive
 * longer.
 */
#include "services/HwMsgHandler.h"
#include "hwlink/HwCmdMmrAccess.h"
#include "hwlink/HwMsgGenericMsg.h"
#include "hwlink/HwMsgMmrAccess.h"
#include "hwlink/tests/FakeKComProbe.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsHwUnitEngineMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A register read whose value outlives the command, which the engine's queue deletes.
class RecordedRead : public HwCmdMmrAccess
{
public:
    // The parameter hides the member of the same name, so the member binds to the caller's
    // variable. That variable has to outlive the command, because the destructor writes through
    // the reference.
    explicit RecordedRead(quint32& value) : value(value) { setProbeAccess(true); }
    // The base part still exists while this body runs, so getData() can be read here; after the
    // delete there would be no command left to ask.
    ~RecordedRead() override { value = getData(); }

private:
    quint32& value;
};

struct LogLine
{
    QString text;
    VelLog::MessageType type;
};

// The replies arrive in the opposite order to the commands. A handler that gave each message to
// the first engine would offer 0xBBBB to engine 1, and the values at the end would not match.
TEST(HwMsgHandler, RoutesEachReplyToTheEngineThatWaitsForIt)
{
    FakeKComProbe probeA;
    FakeKComProbe probeB;
    KsHwUnitEngineMap engines;
    auto* engineA = new KsEngineHwUnit(1, nullptr, nullptr, &probeA.encoder);
    auto* engineB = new KsEngineHwUnit(2, nullptr, nullptr, &probeB.encoder);
    engines.Insert(6001, engineA);
    engines.Insert(6002, engineB);
    HwMsgHandler handler(&engines, nullptr);

    quint32 valueA = 0;
    quint32 valueB = 0;
    auto* readA = new RecordedRead(valueA);
    auto* readB = new RecordedRead(valueB);
    engineA->QueueCmd(readA);
    engineB->QueueCmd(readB);
    const quint32 seqA = probeA.Next().seqNr;
    const quint32 seqB = probeB.Next().seqNr;
    ASSERT_NE(seqA, 0u);
    ASSERT_NE(seqB, 0u);

    for (auto reply : {std::make_pair(seqB, 0xBBBBu), std::make_pair(seqA, 0xAAAAu)}) {
        HwMsgMmrAccess msg(reply.first);
        msg.setData(reply.second);
        handler.HandleMsg(&msg);
        EXPECT_TRUE(msg.getHandled());
    }
    // The queues delete the commands, recording their values, before the engines go.
    for (KsEngineHwUnit* engine : engines.TakeAll())
        delete engine;
    // Both variables stay 0 until the destructors run, so these checks have to follow the deletes.
    EXPECT_EQ(valueA, 0xAAAAu);
    EXPECT_EQ(valueB, 0xBBBBu);
}

TEST(HwMsgHandler, LogsAndPassesOnGenericMessagesNobodyTook)
{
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
    // Uuid 0 outranks the severity: Critical gives Broadcast with uuid 0 but CriticalError with
    // uuid 7. Debug has no type of its own here and is logged as Info.
    for (const auto& c : cases) {
        HwMsgGenericMsg msg(0x1f);
        msg.setUuid(c.uuid);
        msg.setMsgType(c.severity);
        EXPECT_EQ(HwMsgHandler::LogTypeOf(msg), c.type) << c.uuid << " " << static_cast<int>(c.severity);
    }

    // Without engines the message is dumped at once and stays unhandled.
    KsHwUnitEngineMap engines;
    HwMsgHandler handler(&engines, nullptr);
    std::vector<LogLine> lines;
    // Without a receiver object the lambda is called directly inside HandleMsg, so the lines can
    // be checked as soon as that call returns.
    QObject::connect(&handler, &HwMsgHandler::Log, [&](QString text, VelLog::MessageType type, bool) {
        lines.push_back({text, type});
    });
    HwMsgGenericMsg msg(0x1f);
    msg.setUuid(12);
    msg.setMsgType(StatusSeverity::Error);
    msg.setErrCode(0xf0010010);
    msg.setMessage("<LINK>:: Link synchronised and enabled.");
    handler.HandleMsg(&msg);
    EXPECT_FALSE(msg.getHandled());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
              "\nReceived generic message:\n\ttype : 3\n\tsequenceNr : 0x1f\n\tuuid : 12\n\terrCode : "
              "0xf0010010\n\tmessage : <LINK>:: Link synchronised and enabled.\n");
    EXPECT_EQ(lines[0].type, VelLog::Error);

    // Handled messages and other kinds are left alone.
    HwMsgGenericMsg handled(1);
    handled.setHandled(true);
    handler.HandleMsg(&handled);
    HwMsgMmrAccess reply(1);
    handler.HandleMsg(&reply);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(reply.getHandled());
}

TEST(HwMsgHandler, NeverTouchesAnEngineTakenOutOfTheMap)
{
    // Messages are routed on one thread while engines come and go on another; an engine is
    // deleted right after it is taken out, which the sanitizer reports if a walk still used it.
    FakeKComProbe probe;
    KsHwUnitEngineMap engines;
    HwMsgHandler handler(&engines, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> routed{0};
    std::thread router([&] {
        while (!stop) {
            HwMsgMmrAccess msg(0);
            handler.HandleMsg(&msg);
            ++routed;
        }
    });
    for (int round = 0; round < 30; ++round) {
        for (quint16 port = 6001; port < 6004; ++port)
            engines.Insert(port, new KsEngineHwUnit(port, nullptr, nullptr, &probe.encoder));
        for (quint16 port = 6001; port < 6004; ++port)
            delete engines.Take(port);
    }
    // The router uses the handler and the map, so it must be joined before they are destroyed;
    // destroying a std::thread that is still joinable would also end the program.
    stop = true;
    router.join();
    EXPECT_GT(routed.load(), 0);
    EXPECT_EQ(engines.Count(), 0);
}

} // namespace
