#pragma once

#include "platform/probe/SimPart.h"
#include "platform/probe/SimScenario.h"
#include "platform/probe/SimXcvr.h"

#include <cstdint>
#include <map>
#include <tuple>

// Frequency counters (0xD4/0xD5 of the platform and every probe-unit area).
// 0xD5 bits 10-15 select a clock; a read of 0xD5 measures it and latches the
// count, returning count bits 16-19 in bits 0-3 and bit 4 when the count did
// not fit in 20 bits; 0xD4 returns the latched bits 0-15.
// The count is the clock's frequency in kHz (a 1 ms gate), so against the
// reference (platform clock 2) the software computes the frequency exactly.
// Platform clocks 0-2 are the scenario's system clocks; probe-unit clock
// q * 10 + s is the reference clock with selector s of the quad at position q.
class SimClocks : public SimPart
{
public:
    // The transceivers run the channels' user clocks (see SimXcvr).
    SimClocks(const SimScenario& scenario, const SimXcvr& xcvr) : scenario_(scenario), xcvr_(xcvr) {}

    bool Owns(uint8_t kind, uint8_t reg) const override
    {
        return (kind == SimArea::kPlatform || kind == SimArea::kUnit) && (reg == 0xD4 || reg == 0xD5);
    }
    void Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask) override;
    uint16_t Read(SimArea& area, uint8_t reg) override;

    // Knobs, per (area kind, unit, clock number).
    void SetKHz(uint8_t kind, uint8_t unit, uint8_t clock, uint32_t kHz) { kHz_[{kind, unit, clock}] = kHz; }
    void Stop(uint8_t kind, uint8_t unit, uint8_t clock, bool stopped)
    {
        stopped_[{kind, unit, clock}] = stopped;
    }
    void SetPpm(uint8_t kind, uint8_t unit, uint8_t clock, int32_t ppm) { ppm_[{kind, unit, clock}] = ppm; }
    uint32_t KHz(uint8_t kind, uint8_t unit, uint8_t clock) const;

private:
    using Key = std::tuple<uint8_t, uint8_t, uint8_t>;

    const SimScenario& scenario_;
    const SimXcvr& xcvr_;
    std::map<Key, uint32_t> kHz_;
    std::map<Key, int32_t> ppm_;
    std::map<Key, bool> stopped_;
    std::map<std::pair<uint8_t, uint8_t>, uint32_t> latched_; // per area
};
