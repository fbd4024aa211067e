/*
 * Exercises an in-process mailbox with one slot in each direction: HostSend to Receive for
 * commands, Send to HostReceive for messages. A full slot blocks its sender and an empty one its
 * receiver, so the tests put the two sides on separate threads.
 */
#include "probesw/core/HostMboxDrvSw.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The payload counts up from tag and wraps at 256, so the first byte is enough to tell which
// message arrived. Both marks are set because the message is complete in one piece.
HostMboxMsg Command(uint8_t tag, std::size_t size)
{
    HostMboxMsg m;
    m.setType(MboxMsg::kTypeKComCmd);
    m.ResizePayload(static_cast<uint16_t>(size));
    for (std::size_t i = 0; i < size; ++i)
        m.SetByte(i, static_cast<uint8_t>(tag + i));
    m.setFirst(true);
    m.setLast(true);
    return m;
}

} // namespace

TEST(HostMboxDrvSw, CommandsAndMessagesCrossThreadsInOrder)
{
    HostMboxDrvSw mbox;
    constexpr int kCount = 50;

    // The probe side echoes every command back as a type-12 message.
    std::thread probe([&] {
        for (int i = 0; i < kCount; ++i) {
            HostMboxMsg in;
            mbox.Receive(in);
            in.setType(MboxMsg::kTypeKComMsg);
            mbox.Send(in);
        }
    });
    // Needs a thread of its own. If the main thread sent all commands before reading, both slots
    // would fill up, the echo would block in Send and the sender in HostSend for good.
    std::thread reader([&] {
        for (int i = 0; i < kCount; ++i) {
            HostMboxMsg out;
            mbox.HostReceive(out);
            EXPECT_EQ(out.getType(), MboxMsg::kTypeKComMsg);
            EXPECT_EQ(out.Payload(), Command(static_cast<uint8_t>(i), 1500).Payload()) << i;
            EXPECT_TRUE(out.getFirst() && out.getLast());
        }
    });
    for (int i = 0; i < kCount; ++i)
        mbox.HostSend(Command(static_cast<uint8_t>(i), 1500)); // no size limit in-process
    probe.join();
    reader.join();
}

TEST(HostMboxDrvSw, EachDirectionHoldsOneMessage)
{
    HostMboxDrvSw mbox;
    EXPECT_TRUE(mbox.TxReady());
    EXPECT_FALSE(mbox.RxAvailable());

    mbox.HostSend(Command(1, 3));
    EXPECT_TRUE(mbox.RxAvailable());
    std::atomic<bool> secondDone{false};
    std::thread sender([&] {
        mbox.HostSend(Command(2, 3));
        secondDone = true;
    });
    // Gives the sender time to reach its wait. A thread that starts late cannot fail the check,
    // since the flag is still false then.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(secondDone) << "a second command waits until the first is taken";
    HostMboxMsg in;
    mbox.Receive(in);
    EXPECT_EQ(in.At(0), 1);
    sender.join();
    EXPECT_TRUE(secondDone);
    mbox.Receive(in);
    EXPECT_EQ(in.At(0), 2);

    HostMboxMsg msg = Command(3, 2);
    mbox.Send(msg);
    EXPECT_FALSE(mbox.TxReady());
    std::atomic<bool> probeSent{false};
    std::thread probe([&] {
        HostMboxMsg next = Command(4, 2);
        mbox.Send(next);
        probeSent = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(probeSent);
    HostMboxMsg out;
    mbox.HostReceive(out);
    EXPECT_EQ(out.At(0), 3);
    probe.join();
    mbox.HostReceive(out);
    EXPECT_EQ(out.At(0), 4);
    EXPECT_TRUE(mbox.TxReady());
}

// A wake-up ends HostReceive without a message. It must not count as a message taken, or the probe
// side could put a second message into a slot that is still full.
TEST(HostMboxDrvSw, WakeReleasesBlockedReaderWithoutFreeingTheSlot)
{
    HostMboxDrvSw mbox;
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        HostMboxMsg out;
        mbox.HostReceive(out);
        returned = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    mbox.WakeHostReceiver();
    reader.join();
    EXPECT_TRUE(returned);

    // The wake-up did not hand the probe side a second free slot.
    HostMboxMsg a = Command(1, 1);
    mbox.Send(a);
    // With an extra free slot left behind by the wake-up, this would still report ready after one
    // Send.
    EXPECT_FALSE(mbox.TxReady());
    HostMboxMsg out;
    mbox.HostReceive(out);
    EXPECT_EQ(out.At(0), 1);
    EXPECT_TRUE(mbox.TxReady());
    EXPECT_EQ(mbox.SelfTest(), 0u);
}

// The wait only reports that a command is there. It does not take it, so Receive still gets it
// afterwards.
TEST(HostMboxDrvSw, WaitingForACommandEndsWhenOneComesAndLeavesItForReceive)
{
    HostMboxDrvSw mbox;
    EXPECT_FALSE(mbox.WaitRxAvailable(20));

    std::thread host([&] {
        std::this_thread::sleep_for(30ms);
        mbox.HostSend(Command(7, 5));
    });
    const auto from = std::chrono::steady_clock::now();
    EXPECT_TRUE(mbox.WaitRxAvailable(20000));
    // Well below the limit of 20 seconds given above, so the wait was ended by the command and not
    // by its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - from, 10s);
    host.join();
    EXPECT_TRUE(mbox.RxAvailable());
    EXPECT_TRUE(mbox.WaitRxAvailable(0)) << "a command that is there ends the wait at once";
    HostMboxMsg in;
    mbox.Receive(in);
    EXPECT_EQ(in.At(0), 7);
    EXPECT_FALSE(mbox.RxAvailable());
}
