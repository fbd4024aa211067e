#pragma once

#include "probesw/core/RegAccess.h"

// Access to the probe's own registers. Bank 0 is the platform area, bank 2 the
// unit's memory area, any other bank (255 included) the unit's probe-unit area.
class ProbeRegAccess : public RegAccess
{
public:
    uint8_t getBank() const { return bank_; }
    void setBank(uint8_t bank) { bank_ = bank; }
    uint8_t getUnitIndex() const { return unitIndex_; }
    void setUnitIndex(uint8_t unit) { unitIndex_ = unit; }

private:
    uint8_t bank_ = 255;
    uint8_t unitIndex_ = 0;
};
