/*
 * Drives HwUnit's register accesses against a fake probe that records what was sent, and checks
 * HwReplyWait on its own at the end. A typical read runs MmrAccess on a second thread, takes the
 * sent access from the probe to learn its sequence number, and passes a reply with that number to
 * HwMsgHandler. Only once the access's future is ready may the test look at the command, since
 * until then the other thread still works on it. The sequence number ties the steps together: it
 * selects the waiting read, and zero stands for no read pending.
 */
#include "hwlink/unit/HwUnit.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "hwlink/unit/HwReplyWait.h"
#include "hwlink/unit/tests/FakeKComProbe.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The log lines a unit emitted, from any thread.
class LogLines
{
public:
    // The connection lasts as long as the unit and captures this object, so the unit must log
    // nothing once this object is gone. The tests declare it after the unit.
    explicit LogLines(HwUnit& unit)
    {
        // Connected without a context object, so the lambda runs directly on the emitting thread.
        // That can be the reading thread or the one in HwMsgHandler, hence the mutex.
        QObject::connect(&unit, &HwUnit::Log, [this](QString text, VelLog::MessageType type, bool) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(text, type);
        });
    }
    std::vector<std::pair<QString, VelLog::MessageType>> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Moving the vector out leaves it empty, so each call returns just the lines logged since
        // the previous one.
        return std::move(lines);
    }

private:
    std::mutex mutex;
    std::vector<std::pair<QString, VelLog::MessageType>> lines;
};

// Builds a command the caller owns. The data starts as 0x5555, which no reply in these tests
// carries, so a read that failed can be seen to have left the value alone.
HwCmdMmrAccess* ProbeRead(quint32 address)
{
    auto* cmd = new HwCmdMmrAccess;
    cmd->setProbeAccess(true);
    cmd->setAddress(address);
    cmd->setData(0x5555);
    return cmd;
}

// Runs a register access on a thread of its own, as the engine's queue worker does.
std::future<void> RunAccess(HwUnit& unit, HwCmdMmrAccess* cmd)
{
    // The unit and the command are used by reference from the other thread and must outlive it.
    // The future of std::async blocks in its destructor, so when a test leaves early on a failed
    // ASSERT, it first waits for the access to end; for that the future has to be declared after
    // both.
    return std::async(std::launch::async, [&unit, cmd] { unit.MmrAccess(cmd); });
}

// True needs both: the handler returned within 2 s and it marked the message as handled.
bool Offer(HwUnit& unit, HwMsg& msg)
{
    // Handed over without waiting for the reading thread.
    auto offered = std::async(std::launch::async, [&unit, &msg] { unit.HwMsgHandler(&msg); });
    // The flag is read only after the future is ready, so the handler's thread is done with the
    // message by then.
    return offered.wait_for(2s) == std::future_status::ready && msg.getHandled();
}

HwMsgMmrAccess Reply(quint32 seqNr, quint32 data)
{
    HwMsgMmrAccess msg(seqNr);
    msg.setData(data);
    return msg;
}

TEST(HwUnit, ReadGetsTheReplyWithItsSequenceNumber)
{
    FakeKComProbe probe;
    HwUnit unit(&probe.encoder);
    LogLines log(unit);
    std::unique_ptr<HwCmdMmrAccess> cmd(ProbeRead(0x10));
    cmd->setBank(1);
    cmd->setIndex(2);
    auto access = RunAccess(unit, cmd.get());

    const SentAccess sent = probe.Next();
    EXPECT_EQ(sent.id, 0x4001);
    EXPECT_EQ(sent.probe.getAddr(), 0x10);
    EXPECT_EQ(sent.probe.getBank(), 1);
    EXPECT_EQ(sent.probe.getIndex(), 2);
    // Zero is what the unit reports when nothing is pending, so a read must not be sent with it.
    // The next check would otherwise also pass for an idle unit.
    ASSERT_NE(sent.seqNr, 0u);
    // The number has to be pending by the time the probe sees the access, so the unit must arm its
    // wait before it sends.
    EXPECT_EQ(unit.getPendingSeqNr(), sent.seqNr);

    HwMsgMmrAccess reply = Reply(sent.seqNr, 0xCAFE);
    EXPECT_TRUE(Offer(unit, reply));
    ASSERT_EQ(access.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cmd->getData(), 0xCAFEu);
    // A null result is how a command reports success; entries are present only when something went
    // wrong.
    EXPECT_EQ(cmd->getResult(), nullptr);
    EXPECT_TRUE(cmd->isHandled());
    EXPECT_EQ(unit.getPendingSeqNr(), 0u);
    EXPECT_TRUE(log.Take().empty());
}

TEST(HwUnit, ReplyBeforeTheSendReturnsIsNotLost)
{
    FakeKComProbe probe;
    HwUnit unit(&probe.encoder);
    // Answers from the probe's side before MmrAccess has begun to wait. Were the wait armed only
    // after the send, this reply would find nothing pending, be left alone, and the read would run
    // into its 2 s timeout.
    probe.replyAtOnce = [&unit](const SentAccess& sent) {
        HwMsgMmrAccess reply = Reply(sent.seqNr, 0x77);
        unit.HwMsgHandler(&reply);
    };
    std::unique_ptr<HwCmdMmrAccess> cmd(ProbeRead(0x20));
    unit.setReadTimeout(2s);
    unit.MmrAccess(cmd.get());
    EXPECT_EQ(cmd->getData(), 0x77u);
    EXPECT_EQ(cmd->getResult(), nullptr);
}

TEST(HwUnit, ReadTimesOutWithACriticalError)
{
    FakeKComProbe probe;
    HwUnit unit(&probe.encoder);
    // Short enough to run the access on the test's own thread, with nobody to answer it. The same
    // value appears in the message below: 50 ms is printed as 0.05 seconds.
    unit.setReadTimeout(50ms);
    std::unique_ptr<HwCmdMmrAccess> cmd(ProbeRead(0xABC));
    cmd->setWrite(false);
    cmd->setBank(3);
    cmd->setIndex(0x11);
    cmd->setMode(2);
    unit.MmrAccess(cmd.get());

    EXPECT_TRUE(cmd->isHandled());
    EXPECT_EQ(cmd->getData(), 0x5555u);
    EXPECT_EQ(unit.getPendingSeqNr(), 0u);
    ASSERT_NE(cmd->getResult(), nullptr);
    ASSERT_EQ(cmd->getResult()->Count(), 1);
    const VelResEntry* entry = cmd->getResult()->At(0);
    EXPECT_EQ(entry->getCode(), KsErr::HwUnitReplyTimeout);
    EXPECT_EQ(entry->getSeverity(), VelResEntry::Crititcal);
    EXPECT_TRUE(entry->getShowDialog());
    EXPECT_FALSE(entry->isReported());
    // Compared character for character, so a change to the unit's wording has to be made here too.
    // Numbers are padded to eight hex digits: 0xABC becomes 0x00000abc. The type is zero because
    // the test never sets it.
    EXPECT_EQ(entry->getText(), "Hardware unit didn't reply within 0.05 seconds to follwoing MMR access:\n"
                                "   address : 0x00000abc\n   write : false\n   probeAccess : true\n"
                                "   ipAccess : false\n   bank : 0x00000003\n   index : 0x00000011\n"
                                "   type : 0x00000000\n   mode : 0x00000002\n");
    // The default is pinned separately, because the test above replaced it with 50 ms.
    EXPECT_EQ(HwUnit::kReadTimeout, std::chrono::seconds(10));
}

// The probe software answers a read that it refused or that failed on its side with status
// messages of the read's sequence number instead of a reply: a warning (an unknown address), an
// error or a critical one ends the read at once as failed, with the probe's code and text; it
// stays unhandled, for the log and the clients. An information leaves the read waiting.
TEST(HwUnit, AFailureStatusOfTheReadEndsItAsFailed)
{
    const struct
    {
        StatusSeverity severity;
        bool ends;
    } cases[] = {{StatusSeverity::Info, false},
                 {StatusSeverity::Warning, true},
                 {StatusSeverity::Error, true},
                 {StatusSeverity::Critical, true},
                 {StatusSeverity::Ack, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.severity));
        FakeKComProbe probe;
        HwUnit unit(&probe.encoder);
        std::unique_ptr<HwCmdMmrAccess> cmd(ProbeRead(0x60));
        auto access = RunAccess(unit, cmd.get());
        const quint32 seqNr = probe.Next().seqNr;

        HwMsgGenericMsg status(seqNr);
        status.setMsgType(c.severity);
        status.setErrCode(0xF0070001);
        status.setMessage("RegBlock::Execute");
        EXPECT_FALSE(Offer(unit, status));
        // One line checks both directions. A severity that ends the read must make the future
        // ready within 5 s; for the others the future must still be waiting after 100 ms, so that
        // false equals false.
        EXPECT_EQ(access.wait_for(c.ends ? 5s : 100ms) == std::future_status::ready, c.ends);
        // A normal reply with the same number must still complete the read, which shows that the
        // status neither used up the wait nor left an error in the result.
        if (!c.ends) {
            HwMsgMmrAccess reply = Reply(seqNr, 0x1234);
            EXPECT_TRUE(Offer(unit, reply));
            ASSERT_EQ(access.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(cmd->getData(), 0x1234u);
            EXPECT_EQ(cmd->getResult(), nullptr);
            continue;
        }
        EXPECT_EQ(unit.getPendingSeqNr(), 0u);
        ASSERT_NE(cmd->getResult(), nullptr);
        ASSERT_EQ(cmd->getResult()->Count(), 1);
        EXPECT_EQ(cmd->getResult()->At(0)->getCode(), 0xF0070001u);
        EXPECT_EQ(cmd->getResult()->At(0)->getText(), "RegBlock::Execute");
        EXPECT_TRUE(cmd->getResult()->HasError());
        EXPECT_EQ(cmd->getData(), 0x5555u) << "no value for a failed read";
    }
}

TEST(HwUnit, LateReplyNeitherBlocksNorCompletesTheNextRead)
{
    FakeKComProbe probe;
    HwUnit unit(&probe.encoder);
    LogLines log(unit);
    unit.setReadTimeout(50ms);
    std::unique_ptr<HwCmdMmrAccess> first(ProbeRead(0x1));
    unit.MmrAccess(first.get());
    // The probe kept the access from the read that has already timed out, so its number can still
    // be fetched for the late reply.
    const quint32 lateSeqNr = probe.Next().seqNr;

    // Nobody waits any more: the reply returns at once and is left for other receivers.
    HwMsgMmrAccess late = Reply(lateSeqNr, 0xDEAD);
    EXPECT_FALSE(Offer(unit, late));
    EXPECT_TRUE(log.Take().empty());

    // Raised again before the second read, which has to stay waiting while the late reply and then
    // its own are offered.
    unit.setReadTimeout(5s);
    std::unique_ptr<HwCmdMmrAccess> second(ProbeRead(0x2));
    auto access = RunAccess(unit, second.get());
    const quint32 seqNr = probe.Next().seqNr;
    HwMsgMmrAccess lateAgain = Reply(lateSeqNr, 0xDEAD);
    // Now a read is waiting, but for another number. Taking this reply would give the second read
    // 0xDEAD instead of 0xBEEF.
    EXPECT_FALSE(Offer(unit, lateAgain));
    HwMsgMmrAccess reply = Reply(seqNr, 0xBEEF);
    EXPECT_TRUE(Offer(unit, reply));
    ASSERT_EQ(access.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(second->getData(), 0xBEEFu);
    EXPECT_EQ(second->getResult(), nullptr);
}

TEST(HwUnit, LeavesMessagesWithAnotherSequenceNumberAlone)
{
    FakeKComProbe probe;
    HwUnit unit(&probe.encoder);
    LogLines log(unit);

    // No read waiting: nothing is taken and nothing logged.
    HwMsgMmrAccess idle = Reply(5, 1);
    EXPECT_FALSE(Offer(unit, idle));
    EXPECT_TRUE(log.Take().empty());

    std::unique_ptr<HwCmdMmrAccess> cmd(ProbeRead(0x3));
    auto access = RunAccess(unit, cmd.get());
    const quint32 seqNr = probe.Next().seqNr;

    // An offset from the awaited number is certain to differ from it, whatever number the unit
    // chose.
    HwMsgMmrAccess foreign = Reply(seqNr + 1000, 0x1111);
    EXPECT_FALSE(Offer(unit, foreign));
    // Taking the lines here also empties the log, so the later checks count only what follows.
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first,
              QString("HwUnit::HwMsgHandler - invalid sequence number.\nmessage type : 0x00021001\n"
                      "expected : %1, received : %2\nIgnoring error.")
                  .arg(seqNr)
                  .arg(seqNr + 1000));
    EXPECT_EQ(lines[0].second, VelLog::CriticalError);

    // Another kind of message with the awaited number is neither taken nor logged.
    HwMsgGenericMsg status(seqNr);
    EXPECT_FALSE(Offer(unit, status));
    EXPECT_TRUE(log.Take().empty());
    // What gets logged depends on the number and not on the kind of message: this status differs
    // from the previous one only in its number, and it does produce a line.
    HwMsgGenericMsg otherStatus(0);
    EXPECT_FALSE(Offer(unit, otherStatus));
    EXPECT_EQ(log.Take().size(), 1u);

    HwMsgMmrAccess reply = Reply(seqNr, 0x2222);
    EXPECT_TRUE(Offer(unit, reply));
    ASSERT_EQ(access.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cmd->getData(), 0x2222u);
}

TEST(HwUnit, TwoUnitsReadingAtOnceEachGetTheirOwnValue)
{
    FakeKComProbe probeA;
    FakeKComProbe probeB;
    HwUnit unitA(&probeA.encoder);
    HwUnit unitB(&probeB.encoder);
    std::unique_ptr<HwCmdMmrAccess> readA(ProbeRead(0xA));
    std::unique_ptr<HwCmdMmrAccess> readB(ProbeRead(0xB));
    auto accessA = RunAccess(unitA, readA.get());
    auto accessB = RunAccess(unitB, readB.get());
    const quint32 seqA = probeA.Next().seqNr;
    const quint32 seqB = probeB.Next().seqNr;
    // Numbers have to differ across units, not just within one. With equal numbers, unit A would
    // take the reply meant for B in the loop below.
    ASSERT_NE(seqA, seqB);

    // Routed as the message handler does: to each unit in turn until one takes it.
    for (auto reply : {Reply(seqB, 0xBBBB), Reply(seqA, 0xAAAA)}) {
        // B's reply comes first, so A has to refuse 0xBBBB while its own read is still waiting; A
        // then takes the second reply and B is not asked.
        unitA.HwMsgHandler(&reply);
        if (!reply.getHandled())
            unitB.HwMsgHandler(&reply);
        EXPECT_TRUE(reply.getHandled());
    }
    ASSERT_EQ(accessA.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(accessB.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(readA->getData(), 0xAAAAu);
    EXPECT_EQ(readB->getData(), 0xBBBBu);
}

TEST(HwUnit, WriteReturnsAtOnce)
{
    FakeKComProbe probe;
    HwUnit unit(&probe.encoder);
    std::unique_ptr<HwCmdMmrAccess> cmd(ProbeRead(0x40));
    // The access type makes this a write. It runs on the test's thread and no reply is ever
    // offered, so a unit that waited would end in a timeout with an entry in the result.
    cmd->setAccessType(1);
    cmd->setData(0x1234);
    cmd->setMask(0x00FF);
    unit.MmrAccess(cmd.get());
    EXPECT_TRUE(cmd->isHandled());
    EXPECT_EQ(cmd->getResult(), nullptr);
    EXPECT_EQ(unit.getPendingSeqNr(), 0u);
    const SentAccess sent = probe.Next();
    EXPECT_EQ(sent.probe.getType(), 1);
    ASSERT_EQ(sent.probe.NrOfData(), 1u);
    EXPECT_EQ(sent.probe.DataAt(0).getValue(), 0x1234u);
    EXPECT_EQ(sent.probe.DataAt(0).getMask(), 0x00FFu);
}

TEST(HwUnit, AccessWithoutATargetSendsNothing)
{
    FakeKComProbe probe;
    HwUnit unit(&probe.encoder);
    // Unlike the commands from ProbeRead, this one never selects the probe, so the unit has
    // nowhere to send it and must fail it before anything reaches the encoder.
    HwCmdMmrAccess cmd;
    cmd.setWrite(true);
    unit.MmrAccess(&cmd);
    EXPECT_TRUE(cmd.isHandled());
    EXPECT_EQ(probe.Count(), 0u);
    ASSERT_NE(cmd.getResult(), nullptr);
    EXPECT_EQ(cmd.getResult()->At(0)->getCode(), KsErr::RegAccessTargetMissing);
    EXPECT_TRUE(cmd.getResult()->HasError());
}

TEST(HwUnit, AfterTheProbeIsDetachedNothingReachesItsEncoder)
{
    auto probe = std::make_unique<FakeKComProbe>();
    HwUnit unit(&probe->encoder);
    // A read waiting for its reply when the probe goes ends at once, failed.
    std::unique_ptr<HwCmdMmrAccess> waiting(ProbeRead(0x20));
    auto access = RunAccess(unit, waiting.get());
    // Waits until the read has been sent. Detaching earlier could let the access find no encoder
    // and fail with the other code, the one checked at the end of this test.
    ASSERT_NE(probe->Next().seqNr, 0u);
    unit.DetachEncoder();
    ASSERT_EQ(access.wait_for(1s), std::future_status::ready);
    ASSERT_NE(waiting->getResult(), nullptr);
    EXPECT_EQ(waiting->getResult()->At(0)->getCode(), KsErr::UsbDevNotFound);
    EXPECT_EQ(waiting->getResult()->At(0)->getText(), "The probe was detached.");

    // Its encoder is gone with it: an access that used it would touch freed memory.
    probe.reset();
    EXPECT_EQ(unit.getEncoder(), nullptr);
    for (const bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        std::unique_ptr<HwCmdMmrAccess> cmd(ProbeRead(0x10));
        cmd->setWrite(write);
        unit.MmrAccess(cmd.get());
        EXPECT_TRUE(cmd->isHandled());
        ASSERT_NE(cmd->getResult(), nullptr);
        ASSERT_EQ(cmd->getResult()->Count(), 1);
        EXPECT_EQ(cmd->getResult()->At(0)->getCode(), KsErr::PciKComInterfaceNotFound);
    }
}

TEST(HwReplyWait, AcknowledgementsCompleteByTheirSuccessFlag)
{
    const struct
    {
        bool withValue;
        bool success;
        HwReplyWait::Outcome outcome;
    } cases[] = {
        {false, true, HwReplyWait::Outcome::Answered},
        {false, false, HwReplyWait::Outcome::Refused},
        {true, true, HwReplyWait::Outcome::Answered},
        {true, false, HwReplyWait::Outcome::Refused},
    };
    for (const auto& c : cases) {
        HwReplyWait wait;
        wait.Arm(9);
        std::unique_ptr<HwMsgCmdAck> ack(c.withValue ? new HwMsgCmdAckValue(9) : new HwMsgCmdAck(9));
        ack->setSuccess(c.success);
        HwMsgCmdAck foreign(8);
        foreign.setSuccess(true);
        EXPECT_FALSE(wait.CompleteAck(foreign));
        // The right number is not enough: a register reply with number 9 is no acknowledgement and
        // must leave the wait armed for the real one.
        EXPECT_FALSE(wait.CompleteAck(Reply(9, 0)));
        EXPECT_TRUE(wait.CompleteAck(*ack));
        EXPECT_FALSE(wait.CompleteAck(*ack)); // once only
        // The outcome was stored before anyone waited, so this returns it without using the 1 s.
        EXPECT_EQ(wait.Wait(1s), c.outcome);
        EXPECT_EQ(wait.Pending(), 0u);
    }
    HwReplyWait idle;
    idle.Arm(3);
    EXPECT_EQ(idle.Wait(10ms), HwReplyWait::Outcome::TimedOut);
    // The timeout disarmed the wait, so a completion that comes afterwards finds number 3 no
    // longer pending and is refused.
    EXPECT_FALSE(idle.Complete(3, true));
}

} // namespace
