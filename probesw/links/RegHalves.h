#pragma once

#include <cstdint>

// The 16-bit pieces a wide controller parameter is written in: bits 0-15,
// bits 16-31 and the bits above 31.
namespace RegHalves {
inline uint16_t Lo(uint64_t v)
{
    return static_cast<uint16_t>(v & 0xFFFF);
}
inline uint16_t Hi(uint64_t v)
{
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
inline uint16_t Top(uint64_t v)
{
    return static_cast<uint16_t>((v >> 32) & 0xFFFF);
}
} // namespace RegHalves
