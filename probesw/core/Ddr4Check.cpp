/*
 * Runs the calibration check as a state machine that returns to its caller instead of sleeping
 * through the long waits. Step acts on the current phase, and LookAgain ends a try by finishing or
 * scheduling the next one. Once finished, further calls return true without touching a register.
 */
#include "probesw/core/Ddr4Check.h"

#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <string>

Ddr4Check::Ddr4Check(RegBlock& regs, uint8_t unit, bool pulseReset)
    : regs_(regs), unit_(unit), pulseReset_(pulseReset), delay_(EmbSwDelay::OfThisThread())
{
}

bool Ddr4Check::Calibrated()
{
    regs_.SelectArea(RegBlock::kMemoryArea, unit_);
    return regs_.Read(0x84) & 1;
}

bool Ddr4Check::LookAgain(uint64_t nowMs)
{
    if (Calibrated()) {
        phase_ = Phase::kFinished;
        return true;
    }
    // The try was already counted in Step, so 0 means the last one failed. With punctual calls and
    // a reset pulse, tries start at 0, 2000, up to 8000 ms, and failure comes at 9000 ms.
    if (tries_ > 0) {
        resumeAt_ = nowMs + kWaitMs;
        phase_ = Phase::kBeforeRetry;
        return false;
    }
    result_.AddMsg(ProbeStatus::MemCtlDdr4CalibrationFailed, "unit=" + std::to_string(unit_),
                   StatusSeverity::Critical);
    phase_ = Phase::kFinished;
    return true;
}

bool Ddr4Check::Step(uint64_t nowMs)
{
    for (;;) {
        switch (phase_) {
        case Phase::kFinished:
            return true;
        case Phase::kBeforeRetry:
            if (nowMs < resumeAt_)
                return false;
            phase_ = Phase::kLook;
            break;
        case Phase::kAfterPulse:
            if (nowMs < resumeAt_)
                return false;
            return LookAgain(nowMs);
        case Phase::kLook:
            if (Calibrated()) {
                // Relies on Calibrated having just selected the memory area, as do the reset
                // writes below.
                regs_.Write(0x85, 2, 0xFFFF);
                phase_ = Phase::kFinished;
                return true;
            }
            --tries_;
            if (!pulseReset_)
                return LookAgain(nowMs);
            regs_.Write(0x85, 1, 0xFFFF);
            delay_.SleepUs(kResetPulseUs);
            regs_.Write(0x85, 0, 0xFFFF);
            resumeAt_ = nowMs + kWaitMs;
            phase_ = Phase::kAfterPulse;
            return false;
        }
    }
}
