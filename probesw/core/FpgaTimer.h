#pragma once

#include <cstdint>

class RegBlock;

// Time-outs on the FPGA's free-running 32-bit counter (platform registers
// 0x0D high and 0x0C low).
class FpgaTimer
{
public:
    explicit FpgaTimer(RegBlock* regs = nullptr) : regs_(regs) {}
    virtual ~FpgaTimer() = default;

    // Stores the time-out and the current count; returns the count.
    virtual uint32_t Start(const uint32_t* timeout);
    // Current count minus the start count, modulo 2^32.
    virtual uint32_t Elapsed();
    virtual bool Expired();

protected:
    uint32_t ReadCounter();

    RegBlock* regs_;
    uint32_t startCount_ = 0;
    uint32_t timeout_ = 0;
};
