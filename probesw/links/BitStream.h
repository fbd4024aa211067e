#pragma once

#include <cstdint>
#include <vector>

// A zeroed byte buffer filled field after field, least significant bit
// first: a field's bit 0 goes to the current bit position, and the first
// field starts at bit 0 of byte 0. Bits after the last field stay 0. Bits
// that would fall beyond the buffer are dropped, so a configuration the
// layout did not foresee can never write past the vector.
class BitStream
{
public:
    explicit BitStream(uint32_t capacityBytes) : bytes_(capacityBytes, 0) {}

    // n bits of source, bit 0 of source[0] first.
    void Append(const uint8_t* source, uint32_t n);
    // n bits of a 64-bit value; bits above 63 are 0.
    void AppendValue(uint64_t value, uint32_t n);

    uint64_t BitCount() const { return bit_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    void PutBit(bool set);

    std::vector<uint8_t> bytes_;
    uint64_t bit_ = 0; // next bit to write, counted from bit 0 of byte 0
};

// The number of significant bits of v, 1 for v = 0.
uint32_t BitWidth(uint64_t v);
