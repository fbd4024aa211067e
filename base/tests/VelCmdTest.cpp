/*
 * Checks single commands first, then the handler tree that offers them to its children. The
 * command tests cover the text form, what a derived or copied command takes over, who owns a
 * result and when the future from Await becomes ready. The handler tests put recording children
 * under one root and compare what they traced with what was expected. Where a command belongs to
 * the main thread, a worker calls Handle while the test thread keeps processing events.
 */
#include "TestHandlers.h"

#include "base/KsCmd.h"
#include "base/VelCmdHandler.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

// A zero timeout only polls, so false means the caller has not been released yet, and the test
// never blocks here.
bool Ready(const std::future<void>& ended)
{
    return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(VelCmd, ConstructionAndText)
{
    KsCmd cmd(0x13005, VelCmd::WorkerThread);
    EXPECT_EQ(cmd.getType(), 0x13005u);
    EXPECT_EQ(cmd.getThreadType(), 0);
    EXPECT_FALSE(cmd.isHandled());
    EXPECT_EQ(cmd.getResult(), nullptr);
    EXPECT_FALSE(cmd.isAwaited());
    // ToString appends, so the text already there must stay in front. The type is padded to eight
    // lower-case hex digits: 0x13005 becomes 0x00013005.
    QString text = "before\n";
    cmd.ToString(text);
    EXPECT_EQ(text, QString("before\ntype : 0x00013005\nthreadType : 0\nhandled : 0\n\n"));

    VelCmd main(0xABCDEF, VelCmd::MainThread);
    main.setHandled(true);
    QString other;
    main.ToString(other);
    EXPECT_EQ(other, QString("type : 0x00abcdef\nthreadType : 1\nhandled : 1\n\n"));
}

TEST(VelCmd, DerivedCommandInheritsOnlyTheHandledFlag)
{
    VelRes borrowed;
    KsCmd first(0x1001);
    first.setHandled(true);
    first.setResult(&borrowed);
    std::future<void> ended = first.Await(&borrowed);
    // Of the handled flag, the result and the wait set on the first command, only the flag carries
    // over, so the new command can neither write to the borrowed result nor release the first
    // one's caller.
    KsCmd second(first, 0x6001, 0);
    EXPECT_EQ(second.getType(), 0x6001u);
    EXPECT_TRUE(second.isHandled());
    EXPECT_EQ(second.getResult(), nullptr);
    EXPECT_FALSE(second.isAwaited());
    EXPECT_EQ(second.getWaiter(), nullptr);
}

TEST(VelCmd, CopySharesResultAndWaitButNeverOwnsTheResult)
{
    auto original = std::make_unique<KsCmd>(0x3001);
    VelRes warnings;
    warnings.AddEntry(1, "w", VelResEntry::Warning);
    original->AddResult(warnings);
    int caller = 0;
    // Any address can serve as the waiter; here it is only compared, to show that the copy carries
    // the same one.
    std::future<void> ended = original->Await(&caller);
    auto copy = std::make_unique<KsCmd>(*original);
    EXPECT_EQ(copy->getResult(), original->getResult());
    EXPECT_EQ(copy->getWaiter(), &caller);
    EXPECT_FALSE(copy->getOwnsResult());
    // Must not delete the shared result (ASan would tell); the caller is told at once.
    VelCmd::End(std::move(copy));
    // The wait is shared, so ending the copy releases the caller although the original still
    // lives. Ending the original later must cope with a wait that is already over.
    EXPECT_TRUE(Ready(ended));
    EXPECT_TRUE(original->getResult()->IsEmpty());
    VelCmd::End(std::move(original));
}

TEST(VelCmd, AnEndedOrDroppedCommandReleasesItsCallerAndKeepsABorrowedResult)
{
    VelRes borrowed;
    borrowed.AddError(0x80030005);
    std::future<void> ended;
    {
        auto cmd = std::make_unique<KsCmd>(0x1001);
        cmd->setResult(&borrowed);
        ended = cmd->Await(&borrowed);
        EXPECT_FALSE(Ready(ended));
        VelCmd::End(std::move(cmd));
    }
    EXPECT_TRUE(Ready(ended));
    // A result passed in with setResult stays the caller's, so its one error is still there after
    // the command is gone.
    EXPECT_EQ(borrowed.Count(), 1);
    // Dropped without End: the broken promise releases the caller as well.
    std::future<void> dropped;
    {
        KsCmd cmd(0x1001);
        dropped = cmd.Await(&borrowed);
    }
    EXPECT_TRUE(Ready(dropped));
    // A copy that let go of the wait goes without telling; the one that keeps it tells.
    auto original = std::make_unique<KsCmd>(0x1001);
    std::future<void> retried = original->Await(&borrowed);
    auto copy = std::make_unique<KsCmd>(*original);
    // Without this, ending the original would release the caller at once, while the copy still has
    // to run.
    original->DropWait();
    VelCmd::End(std::move(original));
    EXPECT_FALSE(Ready(retried));
    VelCmd::End(std::move(copy));
    EXPECT_TRUE(Ready(retried));
}

TEST(VelCmd, AddResultKeepsOnlyFailedResults)
{
    KsCmd cmd(0x1001);
    cmd.AddResult(VelRes());
    EXPECT_EQ(cmd.getResult(), nullptr);

    VelRes warning;
    warning.AddEntry(0, "careful", VelResEntry::Warning);
    cmd.AddResult(warning);
    ASSERT_NE(cmd.getResult(), nullptr);
    EXPECT_TRUE(cmd.getOwnsResult());
    // A result with only a warning makes the command create a result of its own, yet that one
    // still reports itself empty. An entirely empty result, as above, creates none.
    EXPECT_TRUE(cmd.getResult()->IsEmpty());

    VelRes failed;
    failed.AddEntry(0, "careful", VelResEntry::Warning);
    failed.AddError(0x80030006);
    VelRes* own = cmd.getResult();
    cmd.AddResult(failed);
    // The failed result is merged into the object the command already owns, so pointers to it stay
    // valid. It brings its warning and its error, which makes two entries in all, not three.
    EXPECT_EQ(cmd.getResult(), own);
    EXPECT_EQ(own->Count(), 2);
    EXPECT_TRUE(own->HasError());
}

// Handlers belong to the fixture through the owned list, while root only refers to them. TearDown
// deletes them before the trace and its lock go away.
class VelCmdHandlerTest : public ::testing::Test
{
protected:
    RecordingHandler* Add(const QString& name, quint32 takes)
    {
        auto* h = new RecordingHandler(name, takes, &trace, &traceLock);
        owned.append(h);
        root.AddHandler(h);
        return h;
    }
    void TearDown() override { qDeleteAll(owned); }

    QStringList trace;
    QMutex traceLock;
    VelCmdHandler root;
    QList<VelCmdHandler*> owned;
};

TEST_F(VelCmdHandlerTest, OffersChildrenInOrderUntilOneTakesIt)
{
    Add("first", 0x1);
    Add("second", 0x2);
    Add("third", 0x3);
    // Type 0x2 is passed over by the first child and taken by the second, so the third never sees
    // it. Type 0x9 reaches all three and stays unhandled. The last row starts out handled, so not
    // even the child that takes 0x1 is offered it.
    const struct
    {
        quint32 type;
        bool handledBefore;
        QStringList offered;
        bool handledAfter;
    } cases[] = {
        {0x1, false, {"first:1"}, true},
        {0x2, false, {"first:2", "second:2"}, true},
        {0x9, false, {"first:9", "second:9", "third:9"}, false},
        {0x1, true, {}, true},
    };
    for (const auto& c : cases) {
        trace.clear();
        VelCmd cmd(c.type);
        cmd.setHandled(c.handledBefore);
        root.Handle(&cmd);
        EXPECT_EQ(trace, c.offered) << c.type;
        EXPECT_EQ(cmd.isHandled(), c.handledAfter) << c.type;
    }
}

TEST_F(VelCmdHandlerTest, ChildrenAreNotOwned)
{
    auto* h = Add("only", 0x1);
    {
        // The child now hangs under two handlers. If this one deleted it on leaving the block,
        // root would keep a dangling pointer and TearDown would delete it again.
        VelCmdHandler other;
        other.AddHandler(h);
    }
    VelCmd cmd(0x1);
    root.Handle(&cmd); // h is still alive
    EXPECT_TRUE(cmd.isHandled());
}

TEST_F(VelCmdHandlerTest, MainThreadCommandRunsOnTheMainThreadAndReturnsWhenDone)
{
    RecordingHandler* h = Add("main", 0x5);
    std::atomic<bool> childFinished{false};
    h->onHandle = [&childFinished](VelCmd*) {
        // The pause makes an early return visible: if Handle came back before the child was done,
        // the worker would store false.
        QThread::msleep(20);
        childFinished = true;
    };
    std::atomic<bool> finishedWhenReturned{false};
    VelCmd cmd(0x5, VelCmd::MainThread);
    QThread* worker = QThread::create([&] {
        root.Handle(&cmd);
        finishedWhenReturned = childFinished.load();
    });
    worker->start();
    // Waiting for the worker without processing events would deadlock, since the worker itself
    // waits for this thread to run the command.
    while (!worker->isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    worker->wait();
    delete worker;
    EXPECT_TRUE(finishedWhenReturned);
    EXPECT_TRUE(cmd.isHandled());
    EXPECT_EQ(h->lastThread, QCoreApplication::instance()->thread());
}

TEST_F(VelCmdHandlerTest, SeveralThreadsHandOverAndEachWaitsForItsOwnCommand)
{
    RecordingHandler* h = Add("main", 0x7);
    h->onHandle = [](VelCmd*) { QThread::msleep(2); };
    const int threads = 4;
    QList<QThread*> workers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([&] {
            for (int i = 0; i < 10; ++i) {
                // The command lives on the worker's stack, so Handle must not return while the
                // main thread still uses it.
                VelCmd cmd(0x7, VelCmd::MainThread);
                root.Handle(&cmd);
                if (!cmd.isHandled()) {
                    ++wrong;
                }
            }
        }));
        workers.last()->start();
    }
    auto allDone = [&] {
        for (QThread* w : workers) {
            if (!w->isFinished()) {
                return false;
            }
        }
        return true;
    };
    while (!allDone()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    qDeleteAll(workers);
    EXPECT_EQ(wrong, 0);
    // Four threads with ten commands each give 40 entries, one for each command, so none was lost
    // or offered twice.
    EXPECT_EQ(trace.size(), threads * 10);
}

TEST_F(VelCmdHandlerTest, WorkerThreadCommandRunsOnTheCallingThread)
{
    RecordingHandler* h = Add("any", 0x5);
    VelCmd cmd(0x5, VelCmd::WorkerThread);
    QThread* caller = nullptr;
    QThread* worker = QThread::create([&] {
        caller = QThread::currentThread();
        root.Handle(&cmd);
    });
    worker->start();
    // A plain wait is enough because nothing is handed over to this thread; if it were, the test
    // would hang here.
    worker->wait();
    EXPECT_EQ(h->lastThread, caller);
    delete worker;
}

} // namespace
