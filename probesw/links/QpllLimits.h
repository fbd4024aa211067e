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
    std::vector<uint8_t> rateFactors = FromList(kRateFactors);
    std::vector<uint8_t> outDividers = FromList(kOutDividers);
    uint8_t sdmWidth = 24; // bits of the sigma-delta fraction
    uint8_t ppmTolerance = 20;

private:
    // The byte lists are copied from arrays of static storage rather than from brace lists:
    // GCC 12 takes the temporary array behind a std::initializer_list<uint8_t> for
    // uninitialized where the constructor is inlined (a false -Wmaybe-uninitialized).
    static constexpr uint8_t kRateFactors[] = {1, 2}; // 1 full-rate clock out, 2 half rate
    static constexpr uint8_t kOutDividers[] = {1, 2, 4, 8, 16, 32};
    template <size_t N> static std::vector<uint8_t> FromList(const uint8_t (&list)[N])
    {
        return std::vector<uint8_t>(list, list + N);
    }
};
