#pragma once

#include <cstdint>

// One QPLL setting found by the parameter search. 255 marks a field the
// search has not set.
struct QpllParam
{
    uint8_t fbDiv = 255;      // feedback divider N
    uint8_t refClkDiv = 255;  // reference divider M
    uint8_t rateFactor = 255; // 1 full rate, 2 half rate
    uint8_t rxOutDiv = 255;   // output divider of the first (RX) rate
    uint8_t txOutDiv = 255;   // output divider of the second (TX) rate
    uint32_t clkOut = 0;      // VCO / rate factor, 10 Hz
    uint8_t qpllIndex = 255;  // 0 QPLL0, 1 QPLL1
    uint8_t refClkSel = 255;  // selector of the reference clock it was found for
    bool fractional = false;
    uint32_t sdmData = 0; // scale 2^sdmWidth
    bool valid = false;
};
