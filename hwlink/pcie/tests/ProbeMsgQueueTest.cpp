/*
 * Drives the queue that re-emits hardware messages on its own thread, then its worker alone, then
 * an in-process link. The tests push CountedMsg objects in, and the sink hands each to a Receiver,
 * which notes id and thread name and destroys it. The test thread blocks in WaitFor, or on
 * promises, until the queue's thread has got far enough. Ownership is checked through one deletion
 * counter shared by the queue and worker tests.
 */
#include "hwlink/pcie/ProbeMsgQueue.h"
#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/msg/HwSink.h"
#include "hwlink/pcie/ProbeMsgQueueWorker.h"
#include "hwlink/unit/KComLinkFctCall.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Atomic because messages die on the queue's thread as well as on the test's. It is not reset
// between tests, so they compare differences from a count taken at their start.
std::atomic<int> deleted{0};

// A message that counts its deletion; its uuid tells messages apart.
class CountedMsg : public HwMsg
{
public:
    explicit CountedMsg(quint32 id) : HwMsg(0x20001, 0, id) {}
    ~CountedMsg() override { ++deleted; }
};

// What the queue's sink saw: the message ids in order, and the threads it took them on.
class Receiver
{
public:
    // Each message is the receiver's: alive when it comes, gone once taken.
    void Take(std::unique_ptr<HwMsg> msg)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ids.push_back(msg->getUuid());
        threads.push_back(QThread::currentThread()->objectName());
        // The messages taken earlier are gone and this one is still alive: at the third message
        // ids.size() is 3, so exactly 2 deletions are expected.
        EXPECT_EQ(deleted.load(), deletedBefore + int(ids.size()) - 1);
        // Destroyed while the lock is held, so a waiter that sees the id also finds the deletion
        // counted.
        msg.reset();
        changed.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before sleeping, so messages that came before the call count
        // too. The result is false if 5 s pass first.
        return changed.wait_for(lock, 5s, [&] { return ids.size() >= count; });
    }

    std::mutex mutex; // guards ids and threads
    std::condition_variable changed;
    std::vector<quint32> ids;
    std::vector<QString> threads;
    // Taken at construction, so the receiver must exist before the test's first message is
    // deleted.
    int deletedBefore = deleted.load();
};

TEST(ProbeMsgQueue, ReEmitsEveryMessageOnceOnItsThreadInArrivalOrder)
{
    Receiver receiver;
    HwSinkFn sink([&](std::unique_ptr<HwMsg> msg) { receiver.Take(std::move(msg)); }, nullptr);
    {
        ProbeMsgQueue queue(&sink);
        std::mutex order; // the order in which the two senders got in
        std::vector<quint32> sent;
        auto send = [&](quint32 first) {
            for (quint32 id = first; id < first + 200; ++id) {
                // The lock covers both the note in sent and the hand-over. Otherwise one sender
                // could note its id first but enter the queue second, and the comparison with sent
                // would fail at random.
                std::lock_guard<std::mutex> lock(order);
                sent.push_back(id);
                queue.TakeMsg(std::make_unique<CountedMsg>(id));
            }
        };
        std::thread a(send, 1000);
        std::thread b(send, 2000);
        a.join();
        b.join();
        ASSERT_TRUE(receiver.WaitFor(400));
        // Declared after the queue, so it is released before the queue's destructor runs at the
        // end of the block.
        std::lock_guard<std::mutex> lock(receiver.mutex);
        EXPECT_EQ(receiver.ids, sent);
        for (const QString& name : receiver.threads)
            ASSERT_EQ(name, "ProbeMsgQueueWorker");
    }
    // Two senders of 200 messages each; counted after the queue is gone, so a message left behind
    // in it would have been included.
    EXPECT_EQ(deleted.load(), receiver.deletedBefore + 400);
}

TEST(ProbeMsgQueue, MessageQueuedDuringAnEmissionIsDeliveredInTheSameRun)
{
    Receiver receiver;
    ProbeMsgQueue* queued = nullptr;
    HwSinkFn sink(
        [&](std::unique_ptr<HwMsg> msg) {
            // A receiver on the queue's own thread may send more messages.
            if (msg->getUuid() == 1)
                queued->TakeMsg(std::make_unique<CountedMsg>(2));
            receiver.Take(std::move(msg));
        },
        nullptr);
    ProbeMsgQueue queue(&sink);
    // Must be set before the first TakeMsg, as the sink uses the pointer on the queue's thread.
    queued = &queue;
    queue.TakeMsg(std::make_unique<CountedMsg>(1));
    ASSERT_TRUE(receiver.WaitFor(2));
    std::lock_guard<std::mutex> lock(receiver.mutex);
    // Message 2 is queued before the receiver takes 1. If TakeMsg emitted directly, the ids would
    // read 2, 1.
    EXPECT_EQ(receiver.ids, (std::vector<quint32>{1, 2}));
}

TEST(ProbeMsgQueue, DestroyedDuringARunDeliversTheListFirst)
{
    Receiver receiver;
    std::promise<void> entered;
    std::promise<void> resume;
    auto resumed = resume.get_future().share();
    HwSinkFn sink(
        [&](std::unique_ptr<HwMsg> msg) {
            if (msg->getUuid() == 1) {
                entered.set_value();
                // Bounded, so a test that fails early cannot hold the queue's thread for good.
                resumed.wait_for(5s);
            }
            receiver.Take(std::move(msg));
        },
        nullptr);
    auto* queue = new ProbeMsgQueue(&sink);
    queue->TakeMsg(std::make_unique<CountedMsg>(1));
    // From here the emission of 1 is under way and held, so 2 and 3 are certain to be waiting when
    // the destructor starts.
    entered.get_future().wait();
    queue->TakeMsg(std::make_unique<CountedMsg>(2));
    queue->TakeMsg(std::make_unique<CountedMsg>(3));
    // Deleted on another thread because the destructor has to block until the run ends, and this
    // thread must stay free to let the run go on.
    auto destroyed = std::async(std::launch::async, [queue] { delete queue; });
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    resume.set_value();
    ASSERT_EQ(destroyed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(receiver.ids, (std::vector<quint32>{1, 2, 3}));
    EXPECT_EQ(deleted.load(), receiver.deletedBefore + 3);
}

TEST(ProbeMsgQueueWorker, DeletesMessagesNoRunDelivered)
{
    const int before = deleted.load();
    int emitted = 0;
    HwSinkFn sink([&](std::unique_ptr<HwMsg>) { ++emitted; }, nullptr);
    {
        // No event loop runs the queued start, as when the queue goes before its run began.
        ProbeMsgQueueWorker worker(&sink);
        worker.Enqueue(std::make_unique<CountedMsg>(1));
        worker.Enqueue(std::make_unique<CountedMsg>(2));
        // Closing before the run makes Run emit neither waiting message; both stay with the
        // worker.
        worker.Close();
        worker.Run();
        worker.Enqueue(std::make_unique<CountedMsg>(3)); // after Close: deleted at once
        // Only message 3 is gone; 1 and 2 live until the worker's destructor, which brings the
        // total to 3.
        EXPECT_EQ(deleted.load(), before + 1);
    }
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(deleted.load(), before + 3);
}

TEST(KComLinkFctCall, OpensWithoutHandingOnAnything)
{
    KComLinkFctCall link;
    int handedOn = 0;
    HwSinkFn sink([&](std::unique_ptr<HwMsg>) { ++handedOn; }, [&](std::unique_ptr<HwCmd>) { ++handedOn; });
    link.setSink(&sink);
    EXPECT_TRUE(link.Open().IsEmpty());
    EXPECT_EQ(handedOn, 0);
}

} // namespace
