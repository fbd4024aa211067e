/*
 * Checks that two engines sharing one router each get the reply their own register read waits for.
 * A read is queued on each engine, its sequence number is picked up from that engine's fake probe,
 * and replies carrying those numbers are handed to the router. The futures tell when the reads
 * have ended, after which the values are compared.
 */
#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "hwlink/unit/tests/FakeKComProbe.h"
#include "probes/tests/RouteTestSupport.h"
#include "services/KsEngineHwUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace {

using namespace std::chrono_literals;

// A register read whose value outlives the command, which the engine's queue ends.
class RecordedRead : public HwCmdMmrAccess
{
public:
    explicit RecordedRead(quint32& value) : value(value) { setProbeAccess(true); }
    // Writes through the reference when the queue destroys the command, so the referenced variable
    // has to live longer than the command does.
    ~RecordedRead() override { value = getData(); }

private:
    quint32& value;
};

TEST(KsEngineRoute, EachReplyGoesStraightToTheEngineWhoseReadWaitsForIt)
{
    BareProbes probes;
    FakeKComProbe probeA;
    FakeKComProbe probeB;
    auto engineA = std::make_unique<KsEngineHwUnit>(1, nullptr, nullptr, &probeA.encoder, nullptr, nullptr,
                                                    &probes.getRouter());
    auto engineB = std::make_unique<KsEngineHwUnit>(2, nullptr, nullptr, &probeB.encoder, nullptr, nullptr,
                                                    &probes.getRouter());
    EXPECT_EQ(probes.getRouter().ReceiverCount(), 2);

    quint32 valueA = 0;
    quint32 valueB = 0;
    std::future<void> endedA;
    std::future<void> endedB;
    {
        auto readA = std::make_unique<RecordedRead>(valueA);
        auto readB = std::make_unique<RecordedRead>(valueB);
        // Both futures are taken before the moves below, which leave readA and readB null.
        endedA = readA->Await(&valueA);
        endedB = readB->Await(&valueB);
        engineA->QueueCmd(std::move(readA));
        engineB->QueueCmd(std::move(readB));
    }
    const quint32 seqA = probeA.Next().seqNr;
    const quint32 seqB = probeB.Next().seqNr;
    ASSERT_NE(seqA, 0u);
    ASSERT_NE(seqB, 0u);

    // B is answered first although A was queued first, so matching replies by arrival order would
    // give 0xBBBB to engine A and fail.
    for (auto reply : {std::make_pair(seqB, 0xBBBBu), std::make_pair(seqA, 0xAAAAu)}) {
        auto msg = std::make_unique<HwMsgMmrAccess>(reply.first);
        msg->setData(reply.second);
        probes.getRouter().TakeMsg(std::move(msg));
    }
    ASSERT_EQ(endedA.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(endedB.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(valueA, 0xAAAAu);
    EXPECT_EQ(valueB, 0xBBBBu);

    // An engine is a receiver until it goes.
    engineA.reset();
    EXPECT_EQ(probes.getRouter().ReceiverCount(), 1);
    engineB.reset();
    EXPECT_EQ(probes.getRouter().ReceiverCount(), 0);
}

} // namespace
