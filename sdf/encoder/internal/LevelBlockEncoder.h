#pragma once

#include "sdf/encoder/internal/EncodeSignalValue.h"
#include "sdf/encoder/internal/SignalList.h"

#include <cstdint>
#include <memory>

// Encodes the records of one SignalList into a data block of one level: per
// record the VarInt of its sample number minus the block's first sample, then
// the value. The byte buffer is kept between blocks.
class LevelBlockEncoder
{
public:
    LevelBlockEncoder(SignalList* list, uint32_t level);
    ~LevelBlockEncoder();
    LevelBlockEncoder(const LevelBlockEncoder&) = delete;
    LevelBlockEncoder& operator=(const LevelBlockEncoder&) = delete;

    // Encodes every valid record from the list's first one. When the list
    // starts with the value the previous block ended with, that record is
    // passed over. Returns the number of values encoded.
    uint32_t EncodeValues();

    const uint8_t* Data() const { return buf_; }
    uint32_t Size() const { return uint32_t(cursor_ - buf_); }
    uint32_t Count() const { return count_; }
    uint64_t FirstSample() const { return firstSample_; }
    uint32_t Level() const { return level_; }
    uint32_t ValueSize() const { return valueSize_; }
    void Reset();

    // Shortest-form VarInt of a value below 2^60; dst has room for 8 bytes.
    static uint32_t PutVarInt(uint8_t* dst, uint64_t v)
    {
        // Deltas inside a block are small; their forms written directly.
        if (v < 16) {
            dst[0] = uint8_t(0x10 | v);
            return 1;
        }
        if (v < 256) {
            dst[0] = 0x20;
            dst[1] = uint8_t(v);
            return 2;
        }
        if (v < 4096) {
            dst[0] = uint8_t(0x30 | v >> 8);
            dst[1] = uint8_t(v);
            return 2;
        }
        if (v < 65536) {
            dst[0] = 0x40;
            dst[1] = uint8_t(v >> 8);
            dst[2] = uint8_t(v);
            return 3;
        }
        if (v < (1u << 20)) {
            dst[0] = uint8_t(0x50 | v >> 16);
            dst[1] = uint8_t(v >> 8);
            dst[2] = uint8_t(v);
            return 3;
        }
        uint32_t k = uint32_t(63 - __builtin_clzll(v)) / 8;
        const uint32_t top = uint32_t(v >> (8 * k)) & 0xFF;
        uint32_t n = 0;
        if (top <= 15) {
            dst[n++] = uint8_t(0x10 | k << 5 | top);
        } else {
            dst[n++] = uint8_t((k + 1) << 5);
            ++k;
        }
        for (uint32_t i = k; i-- > 0;)
            dst[n++] = uint8_t(v >> (8 * i));
        return n;
    }

private:
    enum class Kind
    {
        Bytes8,
        Bytes16,
        FoldedBit,
        Wide
    };
    // A run of records inside one chunk.
    struct EncodeRun
    {
        const uint8_t* rec;
        const uint8_t* end;
        uint32_t recSize;
        uint32_t vs;
        uint64_t base;
        uint8_t* out;
        const uint8_t* last;
        uint32_t count;
    };
    // Encodes valid records of the run; false when it met the end of the list.
    template <Kind K> bool Run(EncodeRun& r);
    bool RunWide(EncodeRun& r);
    void Grow(size_t need);

    SignalList* list_;
    uint32_t level_;
    std::unique_ptr<EncodeSignalValue> encode_;
    std::unique_ptr<EncSignalValueBase> view_; // for values too wide for the fast copies
    uint32_t valueSize_;
    uint8_t* buf_ = nullptr;
    uint8_t* cursor_ = nullptr;
    uint8_t* end_ = nullptr;
    uint32_t count_ = 0;
    uint64_t firstSample_ = 0;
};
