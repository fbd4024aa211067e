#pragma once

#include <cstdint>

// One attribute of a transceiver DRP block: value << shift goes to the
// address under mask.
struct DrpAttr
{
    int32_t address = 0;
    int16_t value = 0;
    int16_t mask = 0;
    int16_t shift = 0;
};
