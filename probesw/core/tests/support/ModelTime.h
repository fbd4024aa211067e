#pragma once

#include "probesw/core/EmbSwMain.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class SimProbe;

// The main loop's idle clock and sleeps on the simulated probe's time: one
// millisecond per register read (the model's tick) plus the sleeps the loop
// asked for, which return at once. So the back-off can be watched without
// waiting for it, and repeats exactly.
class ModelTime
{
public:
    // A sleep whose length differs from the one before (the first sleep
    // included): when the back-off changed step.
    struct Step
    {
        uint64_t atMs; // model time when the loop went to sleep
        uint32_t ms;
    };

    explicit ModelTime(SimProbe& probe) : probe_(probe) {}

    uint64_t NowMs() const;
    // The model time of the loop's first clock reading (the start of its
    // idle clock).
    uint64_t FirstReadingMs() const;
    EmbSwHooks Hooks();

    std::vector<Step> Steps() const;
    // Waits until the steps so far satisfy the predicate.
    bool WaitSteps(const std::function<bool(const std::vector<Step>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

private:
    uint64_t NowLocked() const;

    SimProbe& probe_;
    mutable std::mutex mutex_; // guards everything below (the loop's thread and the test's)
    mutable std::condition_variable stepped_;
    uint64_t slept_ = 0;
    bool read_ = false;
    uint64_t firstReading_ = 0;
    std::vector<Step> steps_;
};
