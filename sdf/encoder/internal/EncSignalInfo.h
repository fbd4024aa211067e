#pragma once

#include <cstdint>

// What the encoder stages need to know of one signal of the table: where its
// bits lie in a sample row and how wide its values are. Copied from the signal
// table when an encoder opens, so the stages never touch the table itself.
struct EncSignalInfo
{
    uint32_t id = 0;
    uint32_t width = 0;      // bits
    uint32_t widthBytes = 0; // (width + 7) / 8
    uint32_t bitOffset = 0;  // bit 0 of the row is bit 0 of byte 0

    static EncSignalInfo Make(uint32_t id, uint32_t width, uint32_t bitOffset)
    {
        EncSignalInfo s;
        s.id = id;
        s.width = width;
        s.widthBytes = (width + 7) / 8;
        s.bitOffset = bitOffset;
        return s;
    }
};
