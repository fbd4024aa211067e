/*
 * Measures and writes the shortest form and range-checks decoded values. EncodedSize and Encode
 * both find k, the highest non-zero byte, and save a byte when it fits the nibble, so the two must
 * change together.
 */
#include "sdf/format/VarInt.h"

int VarInt::EncodedSize(uint64_t value)
{
    int k = 0;
    for (int i = 7; i > 0; --i) {
        if ((value >> (8 * i)) & 0xFF) {
            k = i;
            break;
        }
    }
    const uint64_t top = (value >> (8 * k)) & 0xFF;
    return top <= 15 ? k + 1 : k + 2;
}

int VarInt::Encode(uint64_t value, int width, uint8_t* out)
{
    if (value > MaxValue)
        return 0;
    // The width is tested first because shifting 64 bits by 64 is undefined.
    if (width < 8 && (value >> (8 * width)) != 0)
        return 0;
    int k = 0;
    for (int i = 7; i > 0; --i) {
        if ((value >> (8 * i)) & 0xFF) {
            k = i;
            break;
        }
    }
    const uint8_t top = uint8_t(value >> (8 * k));
    int len = 0;
    int firstByte;
    // 1000 is 0x03E8, so k is 1, top is 3 and the bytes are 33 E8.
    if (top <= 15) {
        out[len++] = uint8_t(0x10 | (k << 5) | top);
        firstByte = k - 1;
    } else {
        out[len++] = uint8_t((k + 1) << 5);
        firstByte = k;
    }
    for (int i = firstByte; i >= 0; --i)
        out[len++] = uint8_t(value >> (8 * i));
    return len;
}

int VarInt::DecodeField(const uint8_t* p, size_t avail, int width, uint64_t* value)
{
    uint64_t v = 0;
    const int len = Decode(p, avail, &v);
    if (len == 0)
        return 0;
    if (width < 8 && (v >> (8 * width)) != 0)
        return 0;
    *value = v;
    return len;
}
