#pragma once

#include <cstdint>

// The main loop's sleep between cycles: none while there is mailbox traffic,
// and after each whole second without it 1 ms, then 10 ms, then 100 ms for
// good. The first cycle with traffic returns to continuous polling.
class IdleBackoff
{
public:
    static constexpr uint64_t kStepMs = 1000;
    static constexpr uint16_t kMaxSleepMs = 100;

    explicit IdleBackoff(uint64_t nowMs) : since_(nowMs) {}

    // At the end of a cycle: the milliseconds to sleep now.
    uint16_t EndCycle(bool traffic, uint64_t nowMs);
    uint16_t Sleep() const { return sleep_; }

private:
    uint64_t since_; // start of the current idle step
    uint16_t sleep_ = 0;
};
