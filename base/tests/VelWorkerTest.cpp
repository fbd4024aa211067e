/*
 * Checks a worker that runs queued work one piece at a time on its own named thread. Open asks for
 * runs of Work and Post queues a function; both share one order, and Start sets them going. The
 * Recorder writes a letter for each piece into a trace guarded by a mutex, and its condition
 * variable lets the test wait for progress or hold a piece midway. Stop, pauses and Qt events for
 * objects on the thread are tested through it.
 */
#include "base/VelWorker.h"

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

// Records what it ran, and can be held at its first piece of work.
class Recorder : public VelWorker
{
public:
    Recorder() : VelWorker(QStringLiteral("RecorderThread")) {}
    // The thread has to end here, while the mutex, trace and Work override still exist; in the
    // base destructor they would already be gone.
    ~Recorder() override { Stop(); }

    void Add(const char* piece)
    {
        std::lock_guard<std::mutex> lock(mutex);
        trace += piece;
        changed.notify_all();
    }
    std::string Trace()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return trace;
    }
    void WaitFor(const std::string& wanted)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The match is exact, so the wait must name the whole trace since construction, as "ww"
        // does after a restart.
        VelWaitUntil(
            changed, lock, [&] { return trace == wanted; }, "the recorder's trace");
    }
    // Until a piece of work has begun.
    void WaitBegun()
    {
        std::unique_lock<std::mutex> lock(mutex);
        VelWaitUntil(
            changed, lock, [&] { return begun; }, "the recorder to begin");
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
    using VelWorker::Pause;

    std::atomic<QThread*> ranOn{nullptr};
    bool held = false;

protected:
    void Work() override
    {
        ranOn = QThread::currentThread();
        std::unique_lock<std::mutex> lock(mutex);
        // Set before the hold, so WaitBegun can return while this piece is still stuck waiting for
        // Release.
        begun = true;
        changed.notify_all();
        VelWaitUntil(
            changed, lock, [&] { return !held; }, "the test to release the recorder");
        trace += "w";
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string trace;
    bool begun = false;
};

TEST(VelWorker, RunsOpeningsAndPostsOneAtATimeInTheirOrderOnItsNamedThread)
{
    Recorder worker;
    worker.Open();
    worker.Post([&] { worker.Add("p"); });
    // One opening, a post and two openings give "w", "p", "ww", hence "wpww".
    worker.Open(2);
    EXPECT_EQ(worker.Trace(), ""); // nothing runs before Start
    worker.Start();
    EXPECT_TRUE(worker.IsRunning());
    worker.WaitFor("wpww");
    EXPECT_EQ(worker.ranOn.load(), worker.Thread());
    EXPECT_EQ(worker.Thread()->objectName(), QStringLiteral("RecorderThread"));
}

TEST(VelWorker, StopEndsTheThreadAndDropsWhatHasNotBegun)
{
    Recorder worker;
    // Written without the lock, which is fine only because the thread has not started yet.
    worker.held = true;
    worker.Start();
    worker.Open(3);
    worker.WaitBegun();
    std::atomic<bool> stopped{false};
    // Stop waits for the held piece, so calling it on the test's own thread would never reach
    // Release.
    QThread* stopper = QThread::create([&] {
        worker.Stop();
        stopped = true;
    });
    stopper->start();
    // The piece under way finishes; the two behind it never run.
    EXPECT_FALSE(stopper->wait(50));
    worker.Release();
    ASSERT_TRUE(stopper->wait(5000));
    delete stopper;
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_FALSE(worker.Thread()->isRunning());
    EXPECT_EQ(worker.Trace(), "w");

    // It can be started again.
    worker.Start();
    worker.Open();
    worker.WaitFor("ww");
}

TEST(VelWorker, PauseEndsAtOnceWhenStopComes)
{
    Recorder worker;
    QSemaphore paused(0);
    std::atomic<bool> stoppedEarly{false};
    worker.Start();
    worker.Post([&] {
        while (worker.Pause(std::chrono::milliseconds(20)))
            paused.release();
        stoppedEarly = true;
    });
    // Two permits prove that Pause returned true twice, so the loop is running when Stop comes.
    ASSERT_TRUE(paused.tryAcquire(2, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    worker.Stop();
    EXPECT_TRUE(stoppedEarly);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(VelWorker, ObjectsLivingOnTheThreadGetTheirPostedEventsBetweenPieces)
{
    Recorder worker;
    worker.Start();
    auto* object = new QObject;
    // From here on the object belongs to the worker's thread and is reached only through queued
    // calls and deleteLater.
    object->moveToThread(worker.Thread());
    QPointer<QObject> alive(object);
    std::atomic<bool> called{false}, deleted{false};
    QSemaphore checked(0);
    QMetaObject::invokeMethod(
        object, [&] { called = true; }, Qt::QueuedConnection);
    object->deleteLater();
    // An empty piece gives the thread one more gap between pieces to handle the call and the
    // deletion before the check runs.
    worker.Post([] {});
    worker.Post([&] {
        deleted = alive.isNull();
        checked.release();
    });
    ASSERT_TRUE(checked.tryAcquire(1, 5000));
    EXPECT_TRUE(called);
    EXPECT_TRUE(deleted);
}

} // namespace
