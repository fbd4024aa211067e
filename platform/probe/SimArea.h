#pragma once

#include <array>
#include <cstdint>

// One register area of the simulated probe: the platform area, or the
// probe-unit or memory area of one unit. Registers without a behaviour of
// their own are plain storage in regs.
struct SimArea
{
    enum Kind : uint8_t
    {
        kPlatform = 0,
        kUnit = 1,
        kMemory = 2,
    };

    uint8_t kind = kPlatform;
    uint8_t unit = 0;
    std::array<uint16_t, 256> regs{};
    uint16_t errors = 0;   // latched, write-1-to-clear through 0xF0
    uint16_t warnings = 0; // latched, write-1-to-clear through 0xF1
};
