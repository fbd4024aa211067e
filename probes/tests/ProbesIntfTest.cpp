/*
 * Tests a probe interface whose sends end in a callback instead of hardware. The first test runs
 * exchanges in which a second thread feeds replies to HwMsgHandler while the sending thread waits,
 * and checks which sequence numbers end the wait and which messages are marked handled. The second
 * builds sub units from a made-up system record and checks the values carried over.
 */
#include "probes/ProbesIntf.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "kcom/KComCommands.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmSystemInfo.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUnitMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The base with an encoder whose sends the test answers as it likes.
class TestProbes : public ProbesIntf
{
public:
    TestProbes() { kcom.SetSendCallback(&TestProbes::Sent, this); }

    VelRes StartUp(KsStartup*) override { return VelRes(); }
    KComIntf* GetKComIntf(qint32) override { return &kcom; }
    bool isLocal() const override { return true; }

    // Builds a command and waits for its answer for at most timeoutMs.
    Reply Exchange(unsigned long timeoutMs)
    {
        KComCmd_GetSystemInfo cmd;
        // Stored before the send, because Sent passes this number to onSend while SendAndWait is
        // still running.
        sent = cmd.getSequenceNr();
        return SendAndWait(cmd, &kcom, timeoutMs);
    }

    // Runs on the sending thread, with the exchange's mutex held.
    std::function<void(quint32)> onSend;
    quint32 sent = 0;
    KComIntf kcom;

private:
    static int Sent(void* context, const uint8_t*, uint32_t)
    {
        auto* self = static_cast<TestProbes*>(context);
        if (self->onSend)
            self->onSend(self->sent);
        return 0;
    }
};

TEST(ProbesIntfExchange, RepliesCompleteTheWaitByTheirSequenceNumberOnly)
{
    TestProbes probes;
    std::thread replier;
    // Declared outside the callback so that its handled flag can still be read after the replying
    // thread has ended.
    HwMsgCmdAck refusal(0);
    // A reply sent at once, from another thread, before the sender waits: it waits for the
    // waiter, and a refusal counts as an answer.
    probes.onSend = [&](quint32 seq) {
        replier = std::thread([&probes, &refusal, seq] {
            refusal = HwMsgCmdAck(seq);
            refusal.setSuccess(false);
            probes.HwMsgHandler(&refusal);
        });
    };
    const auto first = probes.Exchange(20000);
    // Joined before refusal is read, since the handler may still be finishing on that thread.
    // Assigning a new thread to replier while it is joinable would also terminate the program.
    replier.join();
    EXPECT_TRUE(first.answered);
    EXPECT_FALSE(first.acknowledged);
    EXPECT_TRUE(refusal.getHandled());

    // Another number leaves the wait running and the message unhandled; the late reply to the
    // timed-out exchange is still consumed.
    HwMsgCmdAck other(0);
    probes.onSend = [&](quint32 seq) {
        replier = std::thread([&probes, &other, seq] {
            other = HwMsgCmdAck(seq + 1000);
            other.setSuccess(true);
            probes.HwMsgHandler(&other);
        });
    };
    // The short timeout has to run out here, as the reply carries seq + 1000.
    const auto second = probes.Exchange(200);
    replier.join();
    EXPECT_FALSE(second.answered);
    EXPECT_FALSE(other.getHandled());
    HwMsgCmdAck late(probes.sent);
    probes.HwMsgHandler(&late);
    EXPECT_TRUE(late.getHandled());
    // The number is consumed by the first late reply, so a second message with the same number
    // stays unhandled.
    HwMsgCmdAck again(probes.sent);
    probes.HwMsgHandler(&again);
    EXPECT_FALSE(again.getHandled());
}

TEST(ProbesIntfSubUnits, OneSubUnitPerProbeUnitWithComposedIdsAndItsTransceiverType)
{
    TestProbes probes;
    // Never opened: closing finds nothing to close.
    probes.Close();

    SystemInfo info;
    for (int32_t type : {0, 5}) {
        auto unit = std::make_unique<ProbeUnitInfo>();
        unit->setMemory(int64_t(0x100000000LL) + 4096);
        unit->setNrOfCaptureUnits(16);
        unit->setMaxLineRate(16375000000LL);
        unit->setTransceiverType(type);
        unit->AddPhysicalCage(std::make_unique<PhysicalCage>(0, uint16_t(4)));
        unit->AddPhysicalCage(std::make_unique<PhysicalCage>(1, uint16_t(2)));
        ChannelGroup group;
        group.setName("QSFP0");
        group.setIndexes({0, 1, 2, 3});
        unit->AddChannelGroup(group);
        info.AddProbeUnitInfo(std::move(unit));
    }
    RmSystemInfo record;
    record.Set(info);
    QList<RmHwUnit*> units;
    probes.Init(&units, nullptr, nullptr, &record);
    RmHwUnit unit;
    probes.BuildSubUnits(1, &unit);
    // An assertion that ends the test, because the loop dereferences sub units 0 and 1.
    ASSERT_EQ(unit.getNrOfHwSubUnits(), 2);
    for (int i = 0; i < 2; ++i) {
        RmHwSubUnit* sub = unit.GetHwSubUnit(i);
        EXPECT_EQ(sub->getIndex(), quint32(i));
        EXPECT_EQ(sub->getConnectorNr(), quint32(i));
        EXPECT_EQ(sub->getMaxCaptureFifos(), 0x10u);
        // The record holds 2^32 + 4096 bytes; the low 32 bits arrive, which is 4096.
        EXPECT_EQ(sub->getUnitMemory()->getMemorySize(), 4096u);
        ASSERT_EQ(sub->getNrOfUnitLinks(), 1);
        const RmUnitLink* link = sub->getUnitLink(0);
        // Successive probe units are 0x100 apart: 0x002, then 0x102.
        EXPECT_EQ(link->getUuid(), i == 0 ? 0x002u : 0x102u);
        // Equals the channels of both cages, 4 + 2, not the four indexes of the channel group.
        EXPECT_EQ(link->getMaxTransceivers(), 6u);
        EXPECT_EQ(link->getMaxLineRate(), 16375000000ULL);
    }
    // Type 0 has a name, while type 5 yields an empty string.
    EXPECT_EQ(unit.GetHwSubUnit(0)->getUnitLink(0)->getTranscevierType(), "gtyup");
    EXPECT_TRUE(unit.GetHwSubUnit(1)->getUnitLink(0)->getTranscevierType().isEmpty());
    ClearHwUnitList(units);
}

} // namespace
