/*
 * Tests the in-process IP mailbox: packets given to Deliver are decoded into a bounded queue that
 * Receive empties, and Send passes messages to a callback. The cases cover header decoding,
 * malformed packets, a full queue with and without a reader, and the send counter. Deliver may
 * block while the queue is full, so the test that lets it succeed needs a second thread to make
 * room.
 */
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/ProbeStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct SentLog
{
    std::vector<IpMboxMsg> msgs;
    int status = 0;
};

// Logs the message before returning the chosen status, so failed sends are recorded as well.
int RecordSend(void* context, const IpMboxMsg& msg)
{
    auto* log = static_cast<SentLog*>(context);
    log->msgs.push_back(msg);
    return log->status;
}

} // namespace

TEST(IpMboxDrvSw, DeliverDecodesIntoTheReceiveQueue)
{
    IpMboxDrvSw mbox;
    EXPECT_FALSE(mbox.RxAvailable());
    // Type 13 status reply, index 2, sub-index 1, counter 7, status 3, bytes 01..05.
    const uint32_t header = 0x2D000000u | (3u << 22) | (7u << 14) | (1u << 10) | (5 + 3);
    // The low length field is payload + 3, here 8 for five bytes. The fifth byte travels alone in
    // the last word, whose three padding bytes must not reach the payload.
    const uint32_t words[] = {header, 0x04030201u, 0x00000005u};
    EXPECT_EQ(mbox.Deliver(words, 3), 0u);
    EXPECT_TRUE(mbox.RxAvailable());

    IpMboxMsg got;
    EXPECT_EQ(mbox.Receive(got), 0u);
    EXPECT_FALSE(mbox.RxAvailable());
    EXPECT_EQ(got.getIndex(), 2);
    EXPECT_EQ(got.getType(), 13);
    EXPECT_EQ(got.getSubIndex(), 1);
    EXPECT_EQ(got.getSendCounter(), 7);
    EXPECT_EQ(got.getStatus(), 3);
    EXPECT_EQ(got.Payload(), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(IpMboxDrvSw, BadPacketsAreQueuedWithoutStalePayload)
{
    IpMboxDrvSw mbox;
    // A good packet goes first, so there is a 4-byte payload that could wrongly show up in the bad
    // ones after it.
    const uint32_t good[] = {0x0C000003u | 4u, 0xAABBCCDDu};
    ASSERT_EQ(mbox.Deliver(good, 2), 0u);
    struct Case
    {
        std::vector<uint32_t> words;
        uint32_t status;
    };
    const Case cases[] = {
        {{0x05000007u, 0x11111111u}, ProbeStatus::ImboxUnknownMsgType},
        {{0x0C000001u}, ProbeStatus::PlatformMboxCorrupted},
        {{0x0C000003u + 12}, ProbeStatus::PlatformMboxCorrupted}, // claims 12 bytes, carries none
        {{}, ProbeStatus::PlatformMboxCorrupted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mbox.Deliver(c.words.data(), c.words.size()), c.status);

    IpMboxMsg m;
    mbox.Receive(m);
    EXPECT_EQ(m.PayloadSize(), 4);
    for (std::size_t i = 0; i < 4; ++i) {
        // Deliver returned an error for these four, yet each still takes a place in the queue,
        // with an empty payload. Receiving into the same m shows that its old bytes are dropped.
        ASSERT_TRUE(mbox.RxAvailable());
        mbox.Receive(m);
        EXPECT_EQ(m.PayloadSize(), 0) << i;
    }
    EXPECT_FALSE(mbox.RxAvailable());
    EXPECT_EQ(mbox.Receive(m), ProbeStatus::PlatformMboxEmptyRead);
}

TEST(IpMboxDrvSw, DeliverNeverBlocksIndefinitelyOnAFullQueue)
{
    // The queue holds two messages, so the third delivery has to wait for the timeout and is then
    // dropped and counted.
    IpMboxDrvSw mbox(nullptr, 2);
    mbox.setDeliverTimeout(20ms);
    const uint32_t words[] = {0x0E000003u};
    EXPECT_EQ(mbox.Deliver(words, 1), 0u);
    EXPECT_EQ(mbox.Deliver(words, 1), 0u);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(mbox.Deliver(words, 1), ProbeStatus::IpAccessRxOverflow);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(mbox.DroppedCount(), 1u);

    // Space freed while the reader waits lets the packet in.
    mbox.setDeliverTimeout(5s);
    // Frees a place after 20 ms, far inside the 5 s timeout, so the delivery below succeeds and
    // the drop count stays at 1.
    std::thread reader([&] {
        std::this_thread::sleep_for(20ms);
        IpMboxMsg m;
        mbox.Receive(m);
    });
    EXPECT_EQ(mbox.Deliver(words, 1), 0u);
    reader.join();
    EXPECT_EQ(mbox.DroppedCount(), 1u);
}

TEST(IpMboxDrvSw, SendGoesThroughTheCallbackAndCountsOnlySuccessfulSends)
{
    IpMboxDrvSw mbox;
    IpMboxMsg m;
    m.setType(13);
    EXPECT_EQ(mbox.Send(m), ProbeStatus::TransferFailed) << "no callback yet";
    SentLog log;
    mbox.SetSendCallback(&RecordSend, &log);
    EXPECT_EQ(mbox.Send(m), 0u);
    log.status = -1;
    EXPECT_EQ(mbox.Send(m), ProbeStatus::TransferFailed);
    EXPECT_EQ(log.msgs.size(), 2u);
    EXPECT_EQ(mbox.getSendCounter(), 1) << "the failed send does not count";
    // The callback still returns -1 here, and the self-test passes all the same.
    EXPECT_EQ(mbox.SelfTest(), 0u);
}
