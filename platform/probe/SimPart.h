#pragma once

#include "platform/probe/SimArea.h"

#include <cstdint>

// One piece of the probe FPGA's behaviour behind some registers of one area
// kind (cages, clock counters, the memory writer, ...). SimProbe hands it the
// accesses to the registers it owns, always under SimProbe's lock, so a part
// needs no lock of its own. A part serves every unit; area.unit says which.
class SimPart
{
public:
    virtual ~SimPart() = default;

    virtual bool Owns(uint8_t kind, uint8_t reg) const = 0;
    // area.regs[reg] still holds the old value; next is the masked result
    // (with the model's mask faults applied). The part stores what it keeps.
    virtual void Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask) = 0;
    // A read is one tick of model time.
    virtual uint16_t Read(SimArea& area, uint8_t reg) = 0;
};
