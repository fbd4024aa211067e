/*
 * Packs bit fields one bit at a time through PutBit, which moves the position on even for a
 * dropped bit, so BitCount can exceed the buffer.
 */
#include "probesw/links/BitStream.h"

void BitStream::PutBit(bool set)
{
    const uint64_t byte = bit_ >> 3;
    if (set && byte < bytes_.size())
        bytes_[byte] = static_cast<uint8_t>(bytes_[byte] | (1u << (bit_ & 7)));
    ++bit_;
}

void BitStream::Append(const uint8_t* source, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        PutBit((source[i >> 3] >> (i & 7)) & 1);
}

void BitStream::AppendValue(uint64_t value, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        PutBit(i < 64 && ((value >> i) & 1));
}

uint32_t BitWidth(uint64_t v)
{
    uint32_t n = 1;
    // 5 (binary 101) gives 3. The bound keeps the shift below 64, where it would be undefined.
    while (n < 64 && (v >> n) != 0)
        ++n;
    return n;
}
