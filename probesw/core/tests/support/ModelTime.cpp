/*
 * Builds one clock value from register reads and requested sleeps, and offers it to the loop as
 * hooks. Hooks and accessors share the counters under one mutex. The hooks capture this, so the
 * object must outlive them.
 */
#include "probesw/core/tests/support/ModelTime.h"

#include "platform/probe/SimProbe.h"

#include <thread>

// Call with mutex_ held. The mutex is not recursive, so code that already holds it cannot use
// NowMs.
uint64_t ModelTime::NowLocked() const
{
    return probe_.Ticks() + slept_;
}

uint64_t ModelTime::NowMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return NowLocked();
}

uint64_t ModelTime::FirstReadingMs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return firstReading_;
}

EmbSwHooks ModelTime::Hooks()
{
    EmbSwHooks hooks;
    hooks.clockMs = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t now = NowLocked();
        if (!read_) {
            read_ = true;
            firstReading_ = now;
        }
        return now;
    };
    hooks.sleepMs = [this](uint32_t ms) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before slept_ grows: with Ticks at 100, sleeps of 1, 1 and 2 give {100, 1}
            // and {102, 2}.
            if (steps_.empty() || steps_.back().ms != ms)
                steps_.push_back({NowLocked(), ms});
            slept_ += ms;
        }
        stepped_.notify_all();
        // Model time passed; let the test's threads run.
        std::this_thread::yield();
    };
    return hooks;
}

std::vector<ModelTime::Step> ModelTime::Steps() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

bool ModelTime::WaitSteps(const std::function<bool(const std::vector<Step>&)>& done,
                          std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // done runs with mutex_ held, so it must not call NowMs or Steps.
    return stepped_.wait_for(lock, timeout, [&] { return done(steps_); });
}
