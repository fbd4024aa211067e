#include "TestHandlers.h"

#include "base/VelCmdQueue.h"
#include "base/VelCmdQueueWorker.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QVector>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

bool Ready(const std::future<void>& ended, int timeoutMs = 0)
{
    return ended.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

// How many of the callers have been released, waiting up to timeoutMs for each.
int Released(const std::vector<std::future<void>>& ended, int timeoutMs = 0)
{
    int released = 0;
    for (const std::future<void>& one : ended)
        released += Ready(one, timeoutMs) ? 1 : 0;
    return released;
}

// Keeps the main thread's event loop turning until the caller is released.
bool WaitWhileServing(const std::future<void>& ended, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (Ready(ended)) {
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return false;
}

class VelCmdQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        handler = new RecordingHandler("h", 0x1, &trace, &traceLock);
        root.AddHandler(handler);
    }
    void TearDown() override { delete handler; }

    std::unique_ptr<TracedCmd> Cmd(quint32 type, qint32 threadType = VelCmd::WorkerThread)
    {
        return std::make_unique<TracedCmd>(type, &trace, &traceLock, threadType);
    }
    QStringList Trace()
    {
        QMutexLocker lock(&traceLock);
        return trace;
    }

    QStringList trace;
    QMutex traceLock;
    VelCmdHandler root;
    RecordingHandler* handler = nullptr;
};

TEST_F(VelCmdQueueTest, WorkerThreadIsNamed)
{
    VelCmdQueue queue(&root);
    EXPECT_EQ(queue.getThread()->objectName(), QString("VelCmdQueueWorker"));
    EXPECT_TRUE(queue.getThread()->isRunning());
    EXPECT_EQ(queue.getWorker()->thread(), queue.getThread());
}

TEST_F(VelCmdQueueTest, BurstRunsInOrderEachAfterThePreviousIsDeleted)
{
    std::vector<std::future<void>> ended;
    {
        VelCmdQueue queue(&root);
        for (quint32 type : {0x1u, 0x2u, 0x3u}) {
            auto cmd = Cmd(type);
            ended.push_back(cmd->Await(this));
            queue.Add(std::move(cmd));
        }
        ASSERT_EQ(Released(ended, 5000), 3);
    }
    EXPECT_EQ(Trace(), QStringList({"h:1", "deleted:1", "h:2", "deleted:2", "h:3", "deleted:3"}));
}

TEST_F(VelCmdQueueTest, CommandsFromSeveralThreadsRunOneAtATimeInTheirOrder)
{
    std::atomic<int> inFlight{0};
    std::atomic<int> overlaps{0};
    handler->onHandle = [&](VelCmd*) {
        if (++inFlight > 1) {
            ++overlaps;
        }
        QThread::usleep(100);
        --inFlight;
    };
    const int producers = 4;
    const int perProducer = 25;
    {
        VelCmdQueue queue(&root);
        QList<QThread*> threads;
        for (int p = 0; p < producers; ++p) {
            threads.append(QThread::create([&, p] {
                for (int i = 0; i < perProducer; ++i) {
                    queue.Add(Cmd(0x100 * (p + 1) + i));
                }
            }));
            threads.last()->start();
        }
        for (QThread* t : threads) {
            t->wait();
        }
        qDeleteAll(threads);
    } // the destructor runs every queued command
    EXPECT_EQ(overlaps, 0);
    QVector<int> last(producers, -1);
    int handled = 0;
    for (const QString& entry : Trace()) {
        if (!entry.startsWith("h:")) {
            continue;
        }
        ++handled;
        const int type = entry.mid(2).toInt(nullptr, 16);
        const int p = type / 0x100 - 1;
        EXPECT_GT(type % 0x100, last[p]) << entry.toStdString();
        last[p] = type % 0x100;
    }
    EXPECT_EQ(handled, producers * perProducer);
}

TEST_F(VelCmdQueueTest, WaitingCallerWakesOnlyAfterItsCommandIsDone)
{
    std::atomic<bool> finished{false};
    handler->onHandle = [&](VelCmd*) {
        QThread::msleep(30);
        finished = true;
    };
    VelCmdQueue queue(&root);
    VelRes result;
    auto cmd = Cmd(0x1);
    cmd->setResult(&result);
    std::future<void> ended = cmd->Await(this);
    queue.Add(std::move(cmd));
    ended.wait();
    EXPECT_TRUE(finished);
    EXPECT_EQ(Trace().last(), QString("deleted:1"));
}

TEST_F(VelCmdQueueTest, MainThreadCommandIsHandedOverFromTheWorker)
{
    VelCmdQueue queue(&root);
    auto cmd = Cmd(0x1, VelCmd::MainThread);
    std::future<void> ended = cmd->Await(this);
    queue.Add(std::move(cmd));
    ASSERT_TRUE(WaitWhileServing(ended));
    EXPECT_EQ(handler->lastThread, QThread::currentThread());
}

TEST_F(VelCmdQueueTest, FailedResultsAreLoggedOnce)
{
    VelCmdQueue queue(&root);
    QSignalSpy spy(&queue, SIGNAL(Log(QString, VelLog::MessageType, bool)));

    // Warnings only: deleted without a log line.
    VelRes warnings;
    warnings.AddEntry(5, "just a warning", VelResEntry::Warning);
    auto quiet = Cmd(0x1);
    quiet->setResult(&warnings);
    std::future<void> ended = quiet->Await(this);
    queue.Add(std::move(quiet));
    ended.wait();

    // Error and warning: one Error message with both texts, then marked.
    VelRes failed;
    failed.AddEntry(6, "it failed", VelResEntry::Error);
    failed.AddEntry(7, "and a warning", VelResEntry::Warning);
    for (int i = 0; i < 2; ++i) {
        auto loud = Cmd(0x1);
        loud->setResult(&failed);
        ended = loud->Await(this);
        queue.Add(std::move(loud));
        ended.wait();
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(spy[0][0].toString(), QString("it failed\nand a warning"));
    EXPECT_EQ(spy[0][1].value<VelLog::MessageType>(), VelLog::Error);
    EXPECT_FALSE(spy[0][2].toBool());
    EXPECT_TRUE(failed.At(0)->getReported());
    EXPECT_TRUE(failed.At(1)->getReported());
    EXPECT_FALSE(warnings.At(0)->getReported());

    // An owned result that asks for a dialog passes the flag on.
    VelRes dialog;
    dialog.AddEntry(8, "look at me", VelResEntry::Crititcal, true);
    auto shown = Cmd(0x1);
    shown->AddResult(dialog);
    ended = shown->Await(this);
    queue.Add(std::move(shown));
    ended.wait();
    EXPECT_TRUE(spy.wait(5000) || spy.size() == 2);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy[1][1].value<VelLog::MessageType>(), VelLog::CriticalError);
    EXPECT_TRUE(spy[1][2].toBool());
}

TEST_F(VelCmdQueueTest, UnhandledCommandsAreForwardedOrDeleted)
{
    {
        std::promise<std::unique_ptr<VelCmd>> forwarded;
        QThread* forwardThread = nullptr;
        VelCmdQueue forwarding(&root, [&](std::unique_ptr<VelCmd> cmd) {
            forwardThread = QThread::currentThread();
            forwarded.set_value(std::move(cmd));
        });
        forwarding.Add(Cmd(0x1)); // taken: deleted
        forwarding.Add(Cmd(0x9)); // nobody takes it: forwarded
        std::future<std::unique_ptr<VelCmd>> received = forwarded.get_future();
        ASSERT_EQ(received.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        std::unique_ptr<VelCmd> cmd = received.get();
        EXPECT_EQ(cmd->getType(), 0x9u);
        EXPECT_FALSE(cmd->isHandled());
        EXPECT_EQ(forwardThread, forwarding.getThread());
        EXPECT_EQ(Trace(), QStringList({"h:1", "deleted:1", "h:9"}));
        // The receiver owns it.
    }
    trace.clear();
    VelCmdQueue plain(&root);
    auto cmd = Cmd(0x9);
    std::future<void> ended = cmd->Await(this);
    plain.Add(std::move(cmd));
    ASSERT_TRUE(Ready(ended, 5000));
    EXPECT_EQ(Trace(), QStringList({"h:9", "deleted:9"}));
}

TEST_F(VelCmdQueueTest, DestroyingAQueueRunsEveryQueuedCommandFirst)
{
    handler->onHandle = [](VelCmd*) { QThread::msleep(10); };
    std::vector<std::future<void>> ended;
    auto queue = std::make_unique<VelCmdQueue>(&root);
    for (int i = 0; i < 5; ++i) {
        auto cmd = Cmd(0x1);
        ended.push_back(cmd->Await(this));
        queue->Add(std::move(cmd));
    }
    queue.reset();
    EXPECT_EQ(Released(ended), 5);
    EXPECT_EQ(Trace().count("h:1"), 5);
}

TEST_F(VelCmdQueueTest, ForwardedCommandsInFlightReachTheReceiverBeforeTheQueueGoes)
{
    std::atomic<int> received{0};
    std::vector<std::future<void>> ended;
    {
        VelCmdQueue queue(&root, [&received](std::unique_ptr<VelCmd> cmd) {
            ++received;
            VelCmd::End(std::move(cmd));
        });
        for (int i = 0; i < 3; ++i) {
            auto cmd = Cmd(0x9);
            ended.push_back(cmd->Await(this));
            queue.Add(std::move(cmd));
        }
    }
    EXPECT_EQ(received, 3);
    EXPECT_EQ(Released(ended), 3);
}

TEST_F(VelCmdQueueTest, ACommandAddedToAClosedQueueIsEndedUnrun)
{
    VelCmdQueue queue(&root);
    queue.Close();
    auto cmd = Cmd(0x1);
    std::future<void> ended = cmd->Await(this);
    queue.Add(std::move(cmd));
    EXPECT_TRUE(Ready(ended));
    EXPECT_EQ(Trace(), QStringList({"deleted:1"}));
}

// The running command stays with the worker; the queued ones that match leave the queue, in
// order, and never run.
TEST_F(VelCmdQueueTest, WithdrawTakesMatchingCommandsThatHaveNotStarted)
{
    QSemaphore started(0);
    QSemaphore go(0);
    handler->onHandle = [&](VelCmd* cmd) {
        if (cmd->getType() == 0x1) {
            started.release();
            go.tryAcquire(1, 5000);
        }
    };
    std::vector<std::future<void>> ended;
    std::vector<std::unique_ptr<VelCmd>> taken;
    {
        VelCmdQueue queue(&root);
        for (quint32 type : {0x1u, 0x1u, 0x2u, 0x1u}) {
            auto cmd = Cmd(type);
            ended.push_back(cmd->Await(this));
            queue.Add(std::move(cmd));
        }
        ASSERT_TRUE(started.tryAcquire(1, 5000));
        taken = queue.Withdraw([](const VelCmd& cmd) { return cmd.getType() == 0x1; });
        go.release();
    }
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(Released(ended), 2);
    EXPECT_EQ(Trace(), QStringList({"h:1", "deleted:1", "h:2", "deleted:2"}));
    for (std::unique_ptr<VelCmd>& cmd : taken)
        VelCmd::End(std::move(cmd));
    EXPECT_EQ(Released(ended), 4);
}

// The worker still runs while it hands the previous command on (or ends it), but the next
// one, first in the queue by then, has not started: a withdrawal takes it, and it never runs.
TEST_F(VelCmdQueueTest, WithdrawTakesTheNextCommandWhileTheWorkerHandsThePreviousOneOn)
{
    QSemaphore forwarding(0);
    QSemaphore go(0);
    std::vector<std::unique_ptr<VelCmd>> forwarded;
    std::vector<std::future<void>> ended;
    std::vector<std::unique_ptr<VelCmd>> taken;
    {
        VelCmdQueue queue(&root, [&](std::unique_ptr<VelCmd> cmd) {
            forwarded.push_back(std::move(cmd));
            forwarding.release();
            go.tryAcquire(1, 30000);
        });
        // No handler takes the first: it is handed on. The second waits behind it.
        for (quint32 type : {0x2u, 0x1u}) {
            auto cmd = Cmd(type);
            ended.push_back(cmd->Await(this));
            queue.Add(std::move(cmd));
        }
        ASSERT_TRUE(forwarding.tryAcquire(1, 30000));
        ASSERT_TRUE(queue.getWorker()->isRunning());
        taken = queue.Withdraw([](const VelCmd&) { return true; });
        go.release();
    }
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front()->getType(), 0x1u);
    EXPECT_EQ(Trace(), QStringList({"h:2"}));
    for (auto* cmds : {&forwarded, &taken})
        for (std::unique_ptr<VelCmd>& cmd : *cmds)
            VelCmd::End(std::move(cmd));
    EXPECT_EQ(Released(ended), 2);
}

// The head of a chain that says so on the worker as a command begins, before the command is
// handed over to the main thread.
class BeginningHandler : public VelCmdHandler
{
public:
    explicit BeginningHandler(QSemaphore* began) : began(began) {}
    void Handle(VelCmd* cmd) override
    {
        began->release();
        VelCmdHandler::Handle(cmd);
    }

private:
    QSemaphore* began;
};

// Closing now, as an owner does before it takes down what the commands use: the commands that
// have not begun are ended unrun, and so is one added afterwards, while the one that runs
// ends first, even when it is handed over to the closing thread and waits for its event loop.
TEST_F(VelCmdQueueTest, ClosingNowEndsWhatHasNotBegunAndWaitsForTheRunningCommand)
{
    QSemaphore began(0);
    BeginningHandler head(&began);
    head.AddHandler(handler);
    VelCmdQueue queue(&head);
    std::vector<std::future<void>> ended;
    auto first = Cmd(0x1, VelCmd::MainThread);
    ended.push_back(first->Await(this));
    queue.Add(std::move(first));
    for (quint32 type : {0x2u, 0x3u}) {
        auto cmd = Cmd(type);
        ended.push_back(cmd->Await(this));
        queue.Add(std::move(cmd));
    }
    // The worker now waits for this thread, which has not turned its event loop since.
    ASSERT_TRUE(began.tryAcquire(1, 30000));
    {
        // A close that does not turn the loop would wait for ever.
        std::promise<void> closed;
        std::thread watchdog([done = closed.get_future()] {
            if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                ADD_FAILURE() << "closing the queue did not end";
                std::fflush(nullptr);
                std::_Exit(1);
            }
        });
        queue.CloseNow();
        closed.set_value();
        watchdog.join();
    }
    EXPECT_EQ(Released(ended), 3);
    EXPECT_EQ(handler->lastThread, QThread::currentThread());
    auto late = Cmd(0x4);
    std::future<void> lateEnded = late->Await(this);
    queue.Add(std::move(late));
    EXPECT_TRUE(Ready(lateEnded));
    EXPECT_EQ(Trace(), QStringList({"deleted:2", "deleted:3", "h:1", "deleted:1", "deleted:4"}));
}

TEST_F(VelCmdQueueTest, WorkerDestroyedWithCommandsNeverRunReleasesTheirCallers)
{
    // A worker whose thread never starts before it goes away.
    std::vector<std::future<void>> ended;
    auto worker = std::make_unique<VelCmdQueueWorker>(&root);
    for (int i = 0; i < 3; ++i) {
        auto cmd = Cmd(0x1);
        ended.push_back(cmd->Await(this));
        worker->Add(std::move(cmd));
    }
    worker.reset();
    EXPECT_EQ(Released(ended), 3);
    EXPECT_EQ(Trace().count("h:1"), 0);
    EXPECT_EQ(Trace().count("deleted:1"), 3);
}

} // namespace
