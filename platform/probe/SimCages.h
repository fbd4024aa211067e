#pragma once

#include "platform/probe/SimPart.h"
#include "platform/probe/SimScenario.h"

#include <array>
#include <cstdint>
#include <vector>

// Connector cages of every unit (probe-unit registers 0x10-0x13).
// 0x10 selects the cage (its number) or one of its channels (number + lane);
// 0x12 bits 0-3 are control bits kept per selector, bit 8 reads 1 at the
// selector of a plugged cage, bits 9 (fault / module interrupt) and 10 (RX LOS)
// are per-selector knobs; 0x13 is plain storage. 0x11 holds the cage event
// bits (bit = cage number); reading it clears them.
class SimCages : public SimPart
{
public:
    explicit SimCages(const SimScenario& scenario);

    bool Owns(uint8_t kind, uint8_t reg) const override
    {
        return kind == SimArea::kUnit && (reg == 0x11 || reg == 0x12);
    }
    void Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask) override;
    uint16_t Read(SimArea& area, uint8_t reg) override;

    // True when the presence changed; the cage's event bit is then set (the
    // caller raises the unit's cage warning).
    bool SetPlugged(uint8_t unit, uint8_t cageNumber, bool plugged);
    void SetStatus(uint8_t unit, uint8_t selector, bool fault, bool rxLos);

private:
    struct UnitCages
    {
        std::vector<SimCage> cages;
        std::vector<bool> plugged; // per cage position
        uint16_t events = 0;
        std::array<uint16_t, 16> control{}; // per selector, 0x12 bits 0-3
        std::array<uint16_t, 16> status{};  // per selector, 0x12 bits 9-10
    };

    std::vector<UnitCages> units_;
};
