#pragma once

#include "probesw/core/VelResStd.h"

#include <cstdint>

class EmbSwDelay;
class RegBlock;

// The DDR4 calibration check of one unit's memory controller (memory area:
// 0x84 bit 0 calibration done, 0x85 written 2 to acknowledge it, or 1 and 0 as
// a controller reset). Up to five tries: a look at 0x84; when not done, a reset
// pulse (only for a unit whose memory base is 0) followed by 1000 ms, a second
// look, and 1000 ms before the next try. Calibration done at the first look is
// acknowledged with 0x85 := 2; done later is not.
//
// The check never sleeps through its 1000 ms waits: Step runs it as far as it
// can go at the given time and returns, so the main loop can drive it between
// its cycles while start-up completes within the runner's budget.
class Ddr4Check
{
public:
    static constexpr int kTries = 5;
    static constexpr uint64_t kWaitMs = 1000;
    static constexpr uint32_t kResetPulseUs = 500;

    Ddr4Check(RegBlock& regs, uint8_t unit, bool pulseReset);

    // True once the check has finished; Result then holds its outcome
    // (MemCtlDdr4CalibrationFailed "unit=<n>" when calibration never came).
    bool Step(uint64_t nowMs);
    bool IsFinished() const { return phase_ == Phase::kFinished; }
    const VelResStd& Result() const { return result_; }

private:
    enum class Phase
    {
        kLook,
        kAfterPulse,
        kBeforeRetry,
        kFinished,
    };

    bool Calibrated();
    // The second look of a try.
    bool LookAgain(uint64_t nowMs);

    RegBlock& regs_;
    uint8_t unit_;
    bool pulseReset_;
    EmbSwDelay& delay_;
    Phase phase_ = Phase::kLook;
    int tries_ = kTries;
    uint64_t resumeAt_ = 0;
    VelResStd result_;
};
