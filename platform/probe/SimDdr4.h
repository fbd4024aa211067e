#pragma once

#include "platform/probe/SimPart.h"
#include "platform/probe/SimScenario.h"

#include <cstdint>
#include <vector>

// DDR4 memory controllers (memory-area 0x84/0x85). 0x84 bit 0 reads the
// calibration state of the unit's controller, as its scenario mode says; the
// other bits of 0x84 are storage. 0x85 is storage; a reset pulse is bit 0
// written 1 and then 0.
class SimDdr4 : public SimPart
{
public:
    explicit SimDdr4(const SimScenario& scenario);

    bool Owns(uint8_t kind, uint8_t reg) const override
    {
        return kind == SimArea::kMemory && (reg == 0x84 || reg == 0x85);
    }
    void Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask) override;
    uint16_t Read(SimArea& area, uint8_t reg) override;

    void SetMode(uint8_t unit, SimDdr4Mode mode, uint32_t reads);

private:
    struct Controller
    {
        SimDdr4Mode mode = SimDdr4Mode::kAtFirstLook;
        uint32_t readsBeforeDone = 0; // kAfterReads
        uint32_t reads = 0;           // reads of 0x84 so far
        bool resetPulsed = false;
    };

    std::vector<Controller> controllers_;
};
