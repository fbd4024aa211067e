#pragma once

#include <cstddef>
#include <cstdint>

// The variable-length unsigned integer of sample-data files (1 to 8 bytes,
// values 0 to 2^60 - 1).
//
// First byte h: bits 7..5 = n, the number of bytes that follow; bit 4 = nibble
// flag; bits 3..0 = nibble. The n following bytes are the low n bytes of the
// value, most significant first. With the flag set the nibble holds bits 8n to
// 8n+3 of the value; with it clear bits 3..0 of h carry nothing.
//
//   0 = 10   15 = 1F   16 = 20 10   255 = 20 FF   256 = 31 00   4096 = 40 10 00
//   2^56 = F1 00 00 00 00 00 00 00   2^60 - 1 = FF FF FF FF FF FF FF FF
class VarInt
{
public:
    static constexpr int MaxBytes = 8;
    static constexpr uint64_t MaxValue = (uint64_t(1) << 60) - 1;

    // Writes the shortest form of value into out (room for width + 1 bytes,
    // width being the field's width in bytes: 1, 4 or 8). Returns the number of
    // bytes written, or 0 when the value does not fit the field or the format.
    static int Encode(uint64_t value, int width, uint8_t* out);

    // Decodes the VarInt at p without looking at more than avail bytes. Returns
    // the number of bytes consumed (n + 1), or 0 when the VarInt runs past
    // avail. valueBytes, when given, receives n plus 1 for a set nibble flag.
    static int Decode(const uint8_t* p, size_t avail, uint64_t* value, int* valueBytes = nullptr)
    {
        if (avail < 1)
            return 0;
        const uint8_t h = p[0];
        const int n = h >> 5;
        if (size_t(n) + 1 > avail)
            return 0;
        const bool nibble = (h & 0x10) != 0;
        uint64_t v = nibble ? (h & 0x0F) : 0;
        for (const uint8_t *q = p + 1, *end = p + 1 + n; q != end; ++q)
            v = (v << 8) | *q;
        *value = v;
        if (valueBytes)
            *valueBytes = n + (nibble ? 1 : 0);
        return n + 1;
    }

    // Decode for a field of the given width in bytes (1, 4 or 8): also 0 when
    // the value does not fit that width.
    static int DecodeField(const uint8_t* p, size_t avail, int width, uint64_t* value);

    // Bytes that Encode would write for value.
    static int EncodedSize(uint64_t value);
};
