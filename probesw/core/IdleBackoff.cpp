/*
 * Idle time counts from the last traffic or step, so one late cycle lengthens the sleep by only
 * one step.
 */
#include "probesw/core/IdleBackoff.h"

uint16_t IdleBackoff::EndCycle(bool traffic, uint64_t nowMs)
{
    if (traffic) {
        sleep_ = 0;
        since_ = nowMs;
    } else if (nowMs - since_ >= kStepMs) {
        if (sleep_ == 0)
            sleep_ = 1;
        else if (sleep_ < kMaxSleepMs)
            sleep_ = static_cast<uint16_t>(sleep_ * 10);
        since_ = nowMs;
    }
    return sleep_;
}
