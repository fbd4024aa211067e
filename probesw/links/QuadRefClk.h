#pragma once

#include <cstdint>

// One reference clock of a quad, as the unit's quad configuration gives it.
// Frequencies are in 0.1 Hz.
struct QuadRefClk
{
    uint32_t frequency = 0;       // as configured
    uint32_t searchFrequency = 0; // the copy the QPLL search uses (same value)
    bool enabled = false;         // the configuration's flag byte is 0
    uint8_t selector = 0;
};
