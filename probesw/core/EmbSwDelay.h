#pragma once

#include "probesw/core/VelResStd.h"

#include <cstdint>

// The probe software's sleeps. It holds no state, so every driver of a probe
// may share the one its status-message sender owns.
class EmbSwDelay
{
public:
    void SleepMs(uint32_t ms) const;
    void SleepUs(uint32_t us) const;
    // No timer hardware exists in-process: always an empty result.
    VelResStd SelfTest(uint8_t timerIndex) const;

    // Used by drivers built where no status-message sender is bound.
    static EmbSwDelay& Shared();
    // The delay service of the status-message sender bound to the calling
    // thread, else the shared one.
    static EmbSwDelay& OfThisThread();
};

void EmbSwSleepMs(const EmbSwDelay* delay, const uint32_t* ms, uint8_t flag);
void EmbSwSleepUs(const EmbSwDelay* delay, const uint32_t* us, uint8_t flag);
