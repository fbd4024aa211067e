/*
 * Ends a timed wait early through a flag that Stop sets under the mutex and Wait rechecks at each
 * wake-up.
 */
#include "base/VelPause.h"

bool VelPause::Wait(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(mutex_);
    woken_.wait_for(lock, time, [this] { return stopped_; });
    return !stopped_;
}

void VelPause::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    woken_.notify_all();
}

bool VelPause::Stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}
