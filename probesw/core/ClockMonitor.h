#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstdint>

class RegBlock;

// Measures clocks with the FPGA's frequency counters (0xD4/0xD5 of the
// platform and every probe-unit area) against platform clock 2, whose nominal
// frequency refKHz the identification ROM gives.
// Counter registers: 0xD5 bits 10-15 select the clock (written under 0xFC00),
// bits 0-3 read count bits 16-19, bit 4 a status flag; 0xD4 reads count bits
// 0-15.
class ClockMonitor
{
public:
    // Tolerance of every clock check at start-up, ppm.
    static constexpr uint32_t kStartupTolerancePpm = 100;

    ClockMonitor(RegBlock& regs, uint32_t refKHz) : regs_(regs), refKHz_(refKHz) {}

    // Selects the area of the register window the next checks run in.
    void SelectArea(uint8_t kind, uint8_t unit);
    // The raw 20-bit count of a clock of the selected area and its flag.
    void Measure(uint8_t clock, uint32_t& count, bool& flag);
    // Value 0 when the clock is within tolerance of expectedKHz; else one
    // severity-4 message and its code as value: MonitorClockOutOfTolerance out of tolerance,
    // MonitorClockStopped when the clock or the reference counted nothing (stopped, so
    // no frequency can be computed). The selected area is kept.
    VelResVStd<int> CheckFrequency(uint8_t clock, uint32_t expectedKHz, uint32_t tolerancePpm);

    uint32_t getRefKHz() const { return refKHz_; }

private:
    RegBlock& regs_;
    uint32_t refKHz_;
};
