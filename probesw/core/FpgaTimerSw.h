#pragma once

#include "probesw/core/FpgaTimer.h"

#include <chrono>
#include <cstdint>

// FpgaTimer on the computer's monotonic clock, in milliseconds.
class FpgaTimerSw : public FpgaTimer
{
public:
    FpgaTimerSw();

    // Stores the time-out (ms) and restarts the clock; returns the milliseconds
    // that had elapsed before the restart.
    uint32_t Start(const uint32_t* timeoutMs) override;
    uint32_t Elapsed() override;
    bool Expired() override;

private:
    int64_t ElapsedMs() const;

    std::chrono::steady_clock::time_point started_;
    int64_t timeoutMs_ = 0;
};
