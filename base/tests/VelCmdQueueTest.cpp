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

namespace {

// Keeps the main thread's event loop turning until the semaphore is released.
bool AcquireWhileServing(QSemaphore& sem, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (sem.tryAcquire()) {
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

    TracedCmd* Cmd(quint32 type, qint32 threadType = VelCmd::WorkerThread)
    {
        return new TracedCmd(type, &trace, &traceLock, threadType);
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
    VelCmdQueue queue(&root, false);
    EXPECT_EQ(queue.getThread()->objectName(), QString("VelCmdQueueWorker"));
    EXPECT_TRUE(queue.getThread()->isRunning());
    EXPECT_EQ(queue.getWorker()->thread(), queue.getThread());
}

TEST_F(VelCmdQueueTest, BurstRunsInOrderEachAfterThePreviousIsDeleted)
{
    QSemaphore done(0);
    {
        VelCmdQueue queue(&root, false);
        for (quint32 type : {0x1u, 0x2u, 0x3u}) {
            TracedCmd* cmd = Cmd(type);
            cmd->setDone(&done);
            queue.Add(cmd);
        }
        ASSERT_TRUE(done.tryAcquire(3, 5000));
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
        VelCmdQueue queue(&root, false);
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
    VelCmdQueue queue(&root, false);
    VelRes result;
    QSemaphore done(0);
    TracedCmd* cmd = Cmd(0x1);
    cmd->setResult(&result);
    cmd->setDone(&done);
    queue.Add(cmd);
    done.acquire();
    EXPECT_TRUE(finished);
    EXPECT_EQ(Trace().last(), QString("deleted:1"));
}

TEST_F(VelCmdQueueTest, MainThreadCommandIsHandedOverFromTheWorker)
{
    VelCmdQueue queue(&root, false);
    QSemaphore done(0);
    TracedCmd* cmd = Cmd(0x1, VelCmd::MainThread);
    cmd->setDone(&done);
    queue.Add(cmd);
    ASSERT_TRUE(AcquireWhileServing(done));
    EXPECT_EQ(handler->lastThread, QThread::currentThread());
}

TEST_F(VelCmdQueueTest, FailedResultsAreLoggedOnce)
{
    VelCmdQueue queue(&root, false);
    QSignalSpy spy(&queue, SIGNAL(Log(QString, VelLog::MessageType, bool)));

    // Warnings only: deleted without a log line.
    QSemaphore done(0);
    VelRes warnings;
    warnings.AddEntry(5, "just a warning", VelResEntry::Warning);
    TracedCmd* quiet = Cmd(0x1);
    quiet->setResult(&warnings);
    quiet->setDone(&done);
    queue.Add(quiet);
    done.acquire();

    // Error and warning: one Error message with both texts, then marked.
    VelRes failed;
    failed.AddEntry(6, "it failed", VelResEntry::Error);
    failed.AddEntry(7, "and a warning", VelResEntry::Warning);
    for (int i = 0; i < 2; ++i) {
        TracedCmd* loud = Cmd(0x1);
        loud->setResult(&failed);
        loud->setDone(&done);
        queue.Add(loud);
        done.acquire();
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
    TracedCmd* shown = Cmd(0x1);
    shown->AddResult(dialog);
    shown->setDone(&done);
    queue.Add(shown);
    done.acquire();
    EXPECT_TRUE(spy.wait(5000) || spy.size() == 2);
    ASSERT_EQ(spy.size(), 2);
    EXPECT_EQ(spy[1][1].value<VelLog::MessageType>(), VelLog::CriticalError);
    EXPECT_TRUE(spy[1][2].toBool());
}

TEST_F(VelCmdQueueTest, UnhandledCommandsAreForwardedOrDeleted)
{
    qRegisterMetaType<VelCmd*>("VelCmd*");
    {
        VelCmdQueue forwarding(&root, true);
        QSignalSpy spy(&forwarding, &VelCmdQueue::VelCmdSignal);
        forwarding.Add(Cmd(0x1)); // taken: deleted
        forwarding.Add(Cmd(0x9)); // nobody takes it: forwarded
        ASSERT_TRUE(spy.wait(5000));
        ASSERT_EQ(spy.size(), 1);
        VelCmd* cmd = spy[0][0].value<VelCmd*>();
        EXPECT_EQ(cmd->getType(), 0x9u);
        EXPECT_FALSE(cmd->isHandled());
        EXPECT_EQ(Trace(), QStringList({"h:1", "deleted:1", "h:9"}));
        delete cmd; // the receiver owns it
    }
    trace.clear();
    VelCmdQueue plain(&root, false);
    QSemaphore done(0);
    TracedCmd* cmd = Cmd(0x9);
    cmd->setDone(&done);
    plain.Add(cmd);
    ASSERT_TRUE(done.tryAcquire(1, 5000));
    EXPECT_EQ(Trace(), QStringList({"h:9", "deleted:9"}));
}

TEST_F(VelCmdQueueTest, DestroyingAQueueRunsEveryQueuedCommandFirst)
{
    handler->onHandle = [](VelCmd*) { QThread::msleep(10); };
    QSemaphore done(0);
    auto* queue = new VelCmdQueue(&root, false);
    for (int i = 0; i < 5; ++i) {
        TracedCmd* cmd = Cmd(0x1);
        cmd->setDone(&done);
        queue->Add(cmd);
    }
    delete queue;
    EXPECT_EQ(done.available(), 5);
    EXPECT_EQ(Trace().count("h:1"), 5);
}

TEST_F(VelCmdQueueTest, ForwardedCommandsInFlightReachTheReceiverBeforeTheQueueGoes)
{
    int received = 0;
    QSemaphore done(0);
    {
        VelCmdQueue queue(&root, true);
        QObject::connect(&queue, &VelCmdQueue::VelCmdSignal, [&received](VelCmd* cmd) {
            ++received;
            delete cmd;
        });
        for (int i = 0; i < 3; ++i) {
            TracedCmd* cmd = Cmd(0x9);
            cmd->setDone(&done);
            queue.Add(cmd);
        }
    }
    EXPECT_EQ(received, 3);
    EXPECT_EQ(done.available(), 3);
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
    QSemaphore done(0);
    QList<VelCmd*> taken;
    {
        VelCmdQueue queue(&root, false);
        for (quint32 type : {0x1u, 0x1u, 0x2u, 0x1u}) {
            TracedCmd* cmd = Cmd(type);
            cmd->setDone(&done);
            queue.Add(cmd);
        }
        ASSERT_TRUE(started.tryAcquire(1, 5000));
        taken = queue.Withdraw([](const VelCmd& cmd) { return cmd.getType() == 0x1; });
        go.release();
    }
    EXPECT_EQ(taken.size(), 2);
    EXPECT_EQ(done.available(), 2);
    EXPECT_EQ(Trace(), QStringList({"h:1", "deleted:1", "h:2", "deleted:2"}));
    qDeleteAll(taken);
    EXPECT_EQ(done.available(), 4);
}

TEST_F(VelCmdQueueTest, WorkerDestroyedWithCommandsNeverRunReleasesTheirCallers)
{
    // A worker whose thread never starts before it goes away.
    QSemaphore done(0);
    auto* worker = new VelCmdQueueWorker(&root, false);
    for (int i = 0; i < 3; ++i) {
        TracedCmd* cmd = Cmd(0x1);
        cmd->setDone(&done);
        worker->Add(cmd);
    }
    delete worker;
    EXPECT_EQ(done.available(), 3);
    EXPECT_EQ(Trace().count("h:1"), 0);
    EXPECT_EQ(Trace().count("deleted:1"), 3);
}

} // namespace
