/*
 * Measures time as the distance in milliseconds from a start point on the steady clock, which
 * construction sets and Start moves.
 */
#include "probesw/core/FpgaTimerSw.h"

FpgaTimerSw::FpgaTimerSw() : started_(std::chrono::steady_clock::now()) {}

int64_t FpgaTimerSw::ElapsedMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
        .count();
}

uint32_t FpgaTimerSw::Start(const uint32_t* timeoutMs)
{
    timeoutMs_ = timeoutMs ? *timeoutMs : 0;
    const int64_t before = ElapsedMs();
    started_ = std::chrono::steady_clock::now();
    return static_cast<uint32_t>(before);
}

uint32_t FpgaTimerSw::Elapsed()
{
    return static_cast<uint32_t>(ElapsedMs());
}

bool FpgaTimerSw::Expired()
{
    // Strictly greater: a time-out of 5 ms has not expired at 5 but has at 6.
    return ElapsedMs() > timeoutMs_;
}
