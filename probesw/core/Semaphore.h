#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Counting semaphore (the standard library of this build has none).
class Semaphore
{
public:
    explicit Semaphore(int initial = 0) : count_(initial) {}

    void Acquire();
    bool TryAcquire();
    // False when no count became available within the time-out.
    bool AcquireFor(std::chrono::milliseconds timeout);
    void Release();
    int Available() const;

private:
    mutable std::mutex mutex_; // guards count_
    std::condition_variable cv_;
    int count_;
};
