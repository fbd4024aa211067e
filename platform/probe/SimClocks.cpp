/*
 * Answers the frequency counters by looking a clock's frequency up instead of counting edges.
 * Reading 0xD5 computes the count and latches it per area, and 0xD4 then returns the low half of
 * that same count, so 0xD5 has to be read first.
 */
#include "platform/probe/SimClocks.h"

void SimClocks::Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t, uint16_t)
{
    if (reg == 0xD5)
        area.regs[reg] = next; // 0xD4 is read-only
}

uint16_t SimClocks::Read(SimArea& area, uint8_t reg)
{
    // The first access creates the entry as 0, so 0xD4 reads 0 until something is measured.
    uint32_t& latched = latched_[{area.kind, area.unit}];
    if (reg == 0xD4)
        return static_cast<uint16_t>(latched & 0xFFFF);
    const uint8_t clock = static_cast<uint8_t>(area.regs[0xD5] >> 10);
    latched = KHz(area.kind, area.unit, clock);
    // A count of 1100000 (0x10C8E0) returns 0 in bits 0-3 with bit 4 set, and 0xD4 gives 0xC8E0.
    const uint16_t overflow = latched > 0xFFFFF ? 0x10 : 0;
    return static_cast<uint16_t>((area.regs[0xD5] & 0xFC00) | ((latched >> 16) & 0xF) | overflow);
}

uint32_t SimClocks::KHz(uint8_t kind, uint8_t unit, uint8_t clock) const
{
    const Key key{kind, unit, clock};
    // Stopping a clock outranks a set frequency, which outranks the user clocks and the scenario.
    auto stopped = stopped_.find(key);
    if (stopped != stopped_.end() && stopped->second)
        return 0;
    uint64_t kHz = 0;
    uint32_t userKHz = 0;
    auto over = kHz_.find(key);
    if (over != kHz_.end()) {
        kHz = over->second;
    } else if (kind == SimArea::kUnit && xcvr_.UserClockKHz(unit, clock, userKHz)) {
        kHz = userKHz;
    } else if (kind == SimArea::kPlatform && clock < 3) {
        kHz = scenario_.sysClk[clock] / 10000;
    } else if (kind == SimArea::kUnit && unit < scenario_.units.size()) {
        const auto& quads = scenario_.units[unit].quads;
        for (std::size_t q = 0; q < quads.size(); ++q)
            for (const auto& ref : quads[q].refClks)
                if (q * 10 + ref.selector == clock)
                    kHz = ref.frequency / 10000;
    }
    auto ppm = ppm_.find(key);
    // Signed arithmetic allows negative offsets: 200000 kHz at -50 ppm gives 199990.
    if (ppm != ppm_.end())
        kHz = static_cast<uint64_t>(static_cast<int64_t>(kHz) * (1000000 + ppm->second) / 1000000);
    return static_cast<uint32_t>(kHz);
}
