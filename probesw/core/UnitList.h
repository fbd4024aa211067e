#pragma once

#include "probesw/core/Unit.h"

#include <cstdint>
#include <memory>
#include <vector>

// The probe's units; the index is the unit index, the unit's position in the
// identification ROM.
class UnitList
{
public:
    // The index must be below Count (else std::out_of_range).
    Unit& At(uint8_t index) const { return *units_.at(index); }
    uint8_t Count() const { return static_cast<uint8_t>(units_.size()); }
    // The transceiver channels of all units, modulo 256.
    uint8_t ChannelCount() const;
    void Add(std::unique_ptr<Unit> unit) { units_.push_back(std::move(unit)); }

private:
    std::vector<std::unique_ptr<Unit>> units_;
};
