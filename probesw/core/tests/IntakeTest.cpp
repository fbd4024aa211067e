/*
 * Exercises how mailbox messages from the host and from the IP link are sorted, reported and
 * answered, and how the idle sleep grows without traffic. The host tests put messages in a list or
 * queue and run the endpoint over an in-process mailbox, where HostReceive plays the host that
 * frees the one slot. The IP test decodes one message per case and compares both results: the
 * status messages left in the sender scope's queue and the returned events. The backoff test
 * passes the time in as a number, so it never waits.
 */
#include "SentMessages.h"
#include "kcom/KComActionDecoder.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/HostMboxRx.h"
#include "probesw/core/IdleBackoff.h"
#include "probesw/core/IpMboxDecoder.h"
#include "probesw/core/ProbeStatus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts the frames handed to it.
class CountingDecoder : public KComActionDecoder
{
public:
    int frames = 0;

protected:
    KComDecodeStatus DecodeElement(const BsonReader&) override
    {
        ++frames;
        return KComDecodeStatus::Ok;
    }
};

// BSON lengths are little-endian and count themselves and the closing zero: the inner empty
// document takes 5 bytes, the outer one 4 + 1 + 4 + 5 + 1 = 15 = 0x0F. Changing the key means
// changing the outer length too.
std::vector<uint8_t> EmptyCmdFrame()
{
    // {"cmd": {}}
    return {0x0F, 0, 0, 0, 0x03, 'c', 'm', 'd', 0, 0x05, 0, 0, 0, 0, 0};
}

template <class Msg> std::unique_ptr<Msg> Make(uint8_t type, std::vector<uint8_t> payload = {1})
{
    auto msg = std::make_unique<Msg>();
    msg->setType(type);
    msg->SetPayload(payload.data(), payload.size());
    return msg;
}

// The endpoint keeps working with the decoder and mailbox it is given, so both are declared before
// it and destroyed after it.
struct HostRig
{
    SenderScope scope;
    HostMboxDrvSw mbox;
    CountingDecoder decoder;
    HostMboxRx endpoint{decoder, mbox};
};

} // namespace

TEST(HostMboxRx, CommandsGoToTheDecoderAndOtherTypesAreReported)
{
    HostRig rig;
    HostRxList list;
    list.push_back(Make<HostMboxMsg>(11, EmptyCmdFrame()));
    // Type 13 is no command for this endpoint. It must be reported with its type in hex (0x000d)
    // and still be taken off the list, without reaching the decoder.
    list.push_back(Make<HostMboxMsg>(13));
    const VelResStd r = rig.endpoint.HandleRx(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(rig.decoder.frames, 1);
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.Msg(0).code, ProbeStatus::HmboxUnknownMsgType);
    EXPECT_EQ(r.Msg(0).text, "(type=0x000d)");
    EXPECT_EQ(r.Msg(0).severity, StatusSeverity::Critical);
}

TEST(HostMboxRx, TheTxQueueMovesOneMessagePerFreeSlot)
{
    HostRig rig;
    HostTxQueue queue;
    for (int i = 0; i < 3; ++i)
        queue.push_back(Make<HostMboxMsg>(12));
    // One call sends until the mailbox is full: the first message takes the slot, the second finds
    // it occupied, which counts as one miss and leaves two messages queued.
    EXPECT_EQ(rig.endpoint.SendTx(queue).MsgCount(), 0u);
    EXPECT_EQ(queue.size(), 2u) << "the host's reader has not taken the first";
    EXPECT_EQ(rig.endpoint.Misses(), 1);

    HostMboxMsg taken;
    rig.mbox.HostReceive(taken);
    EXPECT_EQ(rig.endpoint.SendTx(queue).MsgCount(), 0u);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(rig.endpoint.Misses(), 1) << "a sent message resets the count, the full mailbox counts again";
}

TEST(HostMboxRx, AMessageOfAnotherTypeIsDroppedAndTheNextOneSent)
{
    HostRig rig;
    HostTxQueue queue;
    queue.push_back(Make<HostMboxMsg>(11));
    // A null entry is skipped silently, while the type 11 message ahead of it is reported; hence
    // one status message for two discarded entries.
    queue.push_back(nullptr);
    queue.push_back(Make<HostMboxMsg>(12, {7}));
    const VelResStd r = rig.endpoint.SendTx(queue);
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.Msg(0).code, ProbeStatus::HmboxUnknownMsgType);
    EXPECT_EQ(r.Msg(0).text, "Discarding TX message to host due to incorrect type.");
    EXPECT_TRUE(queue.empty());
    HostMboxMsg taken;
    rig.mbox.HostReceive(taken);
    EXPECT_EQ(taken.Payload(), std::vector<uint8_t>{7});
}

TEST(HostMboxRx, AfterTheLastMissTheWaitForTheReaderEndsWithItOrWithTheStop)
{
    // The same wait is run twice, once ended by the host taking the message and once by the
    // running flag dropping to 0.
    for (bool readerComes : {true, false}) {
        HostRig rig;
        std::atomic<uint8_t> running{1};
        std::vector<uint32_t> shown;
        rig.endpoint.SetRunningFlag(&running);
        rig.endpoint.SetErrorIndicator([&](uint32_t code) { shown.push_back(code); });
        HostTxQueue queue;
        queue.push_back(Make<HostMboxMsg>(12));
        queue.push_back(Make<HostMboxMsg>(12));
        // The first message fills the mailbox and the second stays queued. Since nobody reads,
        // each further call adds a miss until the limit is reached, and the call after that is the
        // one that waits.
        rig.endpoint.SendTx(queue);
        while (rig.endpoint.Misses() < HostMboxRx::kMaxMisses)
            rig.endpoint.SendTx(queue);

        // The wait blocks this thread, so whatever ends it has to come from another one. The delay
        // gives SendTx time to enter the wait first.
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (readerComes) {
                HostMboxMsg taken;
                rig.mbox.HostReceive(taken);
            } else {
                running = 0;
            }
        });
        rig.endpoint.SendTx(queue);
        other.join();
        // The indicator gets the error code when the wait starts and 0 when it ends, in both runs.
        EXPECT_EQ(shown, (std::vector<uint32_t>{ProbeStatus::HmboxSendRetriesExhausted, 0})) << readerComes;
        EXPECT_EQ(rig.endpoint.Misses(), 0) << readerComes;
        // After a read the slot is still free, so the waiting call did not send the queued message
        // itself; after a stop the first message still occupies it.
        EXPECT_EQ(rig.mbox.TxReady(), readerComes);
    }
}

TEST(IpMboxDecoder, EachMessagesFindingsAreSentWithItsEvents)
{
    struct Case
    {
        const char* name;
        uint8_t type;
        uint8_t status;
        uint16_t value;
        std::vector<uint32_t> codes;
        std::vector<std::string> details;
        int events;
    };
    // Bits 9..8 of the value pick the error source and bits 7..0 hold the error. Source 0 has one
    // finding per bit, highest first: 0x0A8 is bits 7, 5 and 3. For source 1, 0x1F8 splits into
    // capture unit 15 in bits 7..4 and the overflow in bit 3; 0x1F0 lacks that bit and reports
    // nothing. Reply status 3 sets both bits, busy and unknown register.
    const std::vector<Case> cases = {
        {"receiver errors 7, 5 and 3",
         14,
         0,
         0x0A8,
         {ProbeStatus::IpAccessProtocolError, ProbeStatus::IpAccessIpUnknownMsgType,
          ProbeStatus::IpAccessTxBufferError},
         {"", "", ""},
         0},
        {"receiver errors 6 and 4",
         14,
         0,
         0x050,
         {ProbeStatus::IpAccessCrcError, ProbeStatus::IpAccessRxOverflow},
         {"", ""},
         0},
        {"capture unit overflow",
         14,
         0,
         0x1F8,
         {ProbeStatus::IpAccessCaptureMemoryOverflow},
         {"(CU index = 15)"},
         1},
        {"capture unit without overflow", 14, 0, 0x1F0, {}, {}, 0},
        {"unknown source 2",
         14,
         0,
         0x2AB,
         {ProbeStatus::IpAccessUnknownErrorSource},
         {"(src=2, error=0x000000ab)"},
         0},
        {"unknown source 3",
         14,
         0,
         0x301,
         {ProbeStatus::IpAccessUnknownErrorSource},
         {"(src=3, error=0x00000001)"},
         0},
        {"unexpected reply",
         13,
         3,
         0,
         {ProbeStatus::IpAccessUnexpectedMsg, ProbeStatus::IpAccessBusy,
          ProbeStatus::IpAccessUnknownRegister},
         {"(msgIndex=9, payload size=1)", "", ""},
         0},
        {"another type", 12, 0, 0, {ProbeStatus::IpAccessUnknownMsgType}, {"(type=0x0c)"}, 0},
    };
    for (const Case& c : cases) {
        SenderScope scope;
        IpMboxDecoder decoder;
        IpRxList list;
        auto msg = Make<IpMboxMsg>(c.type);
        msg->setIndex(2);
        msg->setSubIndex(1);
        // Comes back as msgIndex=9 in the unexpected-reply case; the payload size of 1 there is
        // Make's default payload.
        msg->setSendCounter(9);
        msg->setStatus(c.status);
        msg->setValue(c.value);
        list.push_back(std::move(msg));
        const std::unique_ptr<EventQueue> events = decoder.Decode(list);
        EXPECT_TRUE(list.empty()) << c.name;
        const std::vector<Seen> seen = Drain(scope.queue);
        // Must be an ASSERT, because the loop below indexes codes and details by the position in
        // seen.
        ASSERT_EQ(seen.size(), c.codes.size()) << c.name;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].code, c.codes[i]) << c.name;
            EXPECT_EQ(seen[i].uuid, 0) << c.name << ": no link holds the channel";
            EXPECT_NE(seen[i].text.find(c.details[i]), std::string::npos) << c.name << ": " << seen[i].text;
        }
        ASSERT_EQ(events->Size(), static_cast<std::size_t>(c.events)) << c.name;
        if (c.events == 1) {
            const Event& e = events->At(0);
            EXPECT_EQ(e.kind, 5);
            EXPECT_EQ(e.index, 2);
            EXPECT_EQ(e.unit, 1);
            EXPECT_EQ(e.extra, 15);
        }
    }
}

TEST(IdleBackoff, SleepsGrowAfterEachIdleSecondAndTrafficResetsThem)
{
    struct Step
    {
        bool traffic;
        uint64_t nowMs;
        uint16_t sleep;
    };
    // Idle time counts from the last traffic: 1000 ms gives a sleep of 1, 2000 gives 10, and from
    // 3000 on it stays at 100. Traffic at 9001 restarts the count, so 10000 is only 999 ms idle
    // and 10001 is the first full second.
    const std::vector<Step> steps = {
        {false, 999, 0},    {false, 1000, 1},   {false, 1999, 1}, {false, 2000, 10}, {false, 3000, 100},
        {false, 4000, 100}, {false, 9000, 100}, {true, 9001, 0},  {false, 10000, 0}, {false, 10001, 1},
    };
    // One object runs through all the steps, so each result depends on those before it and the
    // order of the table matters.
    IdleBackoff backoff(0);
    for (const Step& s : steps)
        EXPECT_EQ(backoff.EndCycle(s.traffic, s.nowMs), s.sleep) << s.nowMs;
}
