/*
 * Tracks a worker loop's phase and stop request with one mutex and one condition variable, and
 * gives owners the waits for shutting a worker down. The loop calls Enter and Leave around its
 * work. WaitLoopLeft and JoinWorkerThread do not set the stop flag themselves, so an owner whose
 * loop runs until told to stop calls RequestStop first.
 */
#include "hwlink/core/WorkerLoop.h"

#include "base/LoggingQObject.h"

#include <QThread>

void WorkerLoop::Enter()
{
    std::lock_guard<std::mutex> lock(mutex);
    phase = Phase::Running;
    changed.notify_all();
}

void WorkerLoop::Leave()
{
    std::lock_guard<std::mutex> lock(mutex);
    phase = Phase::Ended;
    changed.notify_all();
}

bool WorkerLoop::PauseUnlessStopped(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    // A phase change also notifies, so the predicate sends the wait back to sleep unless stop is
    // set.
    return changed.wait_for(lock, timeout, [this] { return stop.load(); });
}

void WorkerLoop::RequestStop()
{
    // stop is atomic, yet it is set under the lock: otherwise a waiter that has just tested it
    // could miss the notification and sleep out its timeout.
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
}

bool WorkerLoop::Running() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return phase == Phase::Running;
}

bool WorkerLoop::WaitEntered(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return phase != Phase::NotStarted; });
}

bool WorkerLoop::WaitLeft(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [this] { return phase != Phase::Running; });
}

void WaitLoopLeft(WorkerLoop& loop, const std::function<void()>& wake, LoggingQObject& logger,
                  const QString& name)
{
    if (wake)
        wake();
    if (loop.WaitLeft(kWorkerStopWait))
        return;
    emit logger.Log(QString("%1: the worker did not end within %2 ms; waiting for it.")
                        .arg(name)
                        .arg(kWorkerStopWait.count()),
                    VelLog::Warning);
    // wake is repeated because the loop may have entered another wait after the earlier call.
    while (!loop.WaitLeft(kWorkerStopWait))
        if (wake)
            wake();
}

void JoinWorkerThread(QThread& thread, LoggingQObject& logger)
{
    thread.quit();
    if (thread.wait(static_cast<unsigned long>(kWorkerStopWait.count())))
        return;
    emit logger.Log(QString("%1: the thread did not end within %2 ms; waiting for it.")
                        .arg(thread.objectName())
                        .arg(kWorkerStopWait.count()),
                    VelLog::Warning);
    thread.wait();
}
