/*
 * Guards a count with a mutex; acquirers wait until it is positive and take one, while Release
 * adds one and wakes a waiter.
 */
#include "probesw/core/Semaphore.h"

void Semaphore::Acquire()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested again after each wake-up, so a spurious one takes nothing.
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

bool Semaphore::TryAcquire()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ <= 0)
        return false;
    --count_;
    return true;
}

bool Semaphore::AcquireFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

void Semaphore::Release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    cv_.notify_one();
}

int Semaphore::Available() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}
