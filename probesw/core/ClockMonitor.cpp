/*
 * Derives a clock's frequency from the ratio of two hardware counts, its own and that of a
 * reference clock. CheckFrequency measures the clock in the area the caller selected, moves to the
 * platform area for the reference, and moves back before judging the result.
 */
#include "probesw/core/ClockMonitor.h"

#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <string>

namespace {

constexpr uint8_t kReferenceClock = 2;

} // namespace

void ClockMonitor::SelectArea(uint8_t kind, uint8_t unit)
{
    regs_.SelectArea(kind, unit);
}

void ClockMonitor::Measure(uint8_t clock, uint32_t& count, bool& flag)
{
    regs_.Write(0xD5, static_cast<uint16_t>(clock << 10), 0xFC00);
    const uint16_t high = regs_.Read(0xD5);
    const uint16_t low = regs_.Read(0xD4);
    flag = (high >> 4) & 1;
    // A high word of 0x0013 and a low word of 0x86A0 give flag 1 and count 0x386A0, which is
    // 231072.
    count = uint32_t(high & 0xF) << 16 | low;
}

VelResVStd<int> ClockMonitor::CheckFrequency(uint8_t clock, uint32_t expectedKHz, uint32_t tolerancePpm)
{
    uint32_t count = 0;
    bool flag = false;
    Measure(clock, count, flag);

    // Saved because the reference is counted in the platform area, while the caller's next checks
    // rely on the area it selected.
    const uint32_t base = regs_.getBase();
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    uint32_t reference = 0;
    Measure(kReferenceClock, reference, flag);
    regs_.setBase(base);

    VelResVStd<int> result(0);
    const std::string freq = "Freq(" + std::to_string(clock) + ")";
    const std::string expect =
        " kHz, Expect=" + std::to_string(expectedKHz) + " kHz, Tolerance=" + std::to_string(tolerancePpm);
    // Tested before the division, which a reference count of 0 would make undefined.
    if (reference == 0 || count == 0) {
        const std::string text =
            reference == 0 ? freq + " not measured, reference Freq(2)=0" + expect : freq + "=0" + expect;
        result.AddMsg(ProbeStatus::MonitorClockStopped, text, StatusSeverity::Critical);
        result.setValue(static_cast<int>(ProbeStatus::MonitorClockStopped));
        return result;
    }
    const uint64_t f = uint64_t(count) * refKHz_ / reference;
    const uint64_t g = uint64_t(tolerancePpm) * expectedKHz / 1000000;
    // Adding the tolerance on either side avoids an unsigned subtraction below zero. At 156250 kHz
    // and 100 ppm, g is 15, so 156235 to 156265 kHz pass.
    if (f + g >= expectedKHz && f <= expectedKHz + g)
        return result;
    result.AddMsg(ProbeStatus::MonitorClockOutOfTolerance, freq + "=" + std::to_string(f) + expect,
                  StatusSeverity::Critical);
    result.setValue(static_cast<int>(ProbeStatus::MonitorClockOutOfTolerance));
    return result;
}
