/*
 * Lets other threads follow and stop a worker, which calls Enter and Leave around its loop and
 * pauses in between. All waits share one condition variable, so each change wakes every waiter and
 * each tests its own condition.
 */
#include "hwlink/WorkerLoop.h"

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
    return changed.wait_for(lock, timeout, [this] { return stop.load(); });
}

void WorkerLoop::RequestStop()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the lock although the flag is atomic: otherwise it could change between a pausing
    // worker's test and its sleep, and the wake-up would be lost.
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
    // Also true at once for a worker that has not started.
    return changed.wait_for(lock, timeout, [this] { return phase != Phase::Running; });
}
