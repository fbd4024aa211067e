/*
 * Measures time-outs in counter ticks; without a register block the count stays 0 and nothing
 * expires.
 */
#include "probesw/core/FpgaTimer.h"

#include "probesw/core/RegBlock.h"

uint32_t FpgaTimer::Start(const uint32_t* timeout)
{
    timeout_ = timeout ? *timeout : 0;
    startCount_ = ReadCounter();
    return startCount_;
}

uint32_t FpgaTimer::Elapsed()
{
    // Unsigned subtraction survives a wrap: from 0xFFFFFFF0 to 0x10 is 0x20.
    return ReadCounter() - startCount_;
}

bool FpgaTimer::Expired()
{
    return Elapsed() > timeout_;
}

uint32_t FpgaTimer::ReadCounter()
{
    if (!regs_)
        return 0;
    regs_->SaveBase();
    regs_->SelectArea(RegBlock::kPlatformArea, 0);
    const uint32_t high = regs_->Read(0x0D);
    const uint32_t low = regs_->Read(0x0C);
    regs_->RestoreBase();
    return (high << 16) | low;
}
