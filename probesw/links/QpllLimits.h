#pragma once

#include <cstdint>
#include <vector>

// Fixed limits of the quad PLLs. VCO frequencies are in 10 Hz, like line
// rates in 10 b/s, so the two compare directly. One entry of vcoMin/vcoMax
// per QPLL; their count is the number of QPLLs searched.
struct QpllLimits
{
    std::vector<uint32_t> vcoMin{980000000u, 800000000u};
    std::vector<uint32_t> vcoMax{1637500000u, 1300000000u};
    uint8_t nMin = 16;
    uint8_t nMax = 160;
    uint8_t mMin = 1;
    uint8_t mMax = 4;
    std::vector<uint8_t> rateFactors{1, 2}; // 1 full-rate clock out, 2 half rate
    std::vector<uint8_t> outDividers{1, 2, 4, 8, 16, 32};
    uint8_t sdmWidth = 24; // bits of the sigma-delta fraction
    uint8_t ppmTolerance = 20;
};
