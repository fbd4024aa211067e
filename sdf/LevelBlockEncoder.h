#pragma once

#include "sdf/EncodeSignalValue.h"
#include "sdf/SignalList.h"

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

    // Shortest-form VarInt of a 64-bit value; dst has room for 9 bytes.
    static uint32_t PutVarInt(uint8_t* dst, uint64_t v);

private:
    void Grow(size_t need);

    SignalList* list_;
    uint32_t level_;
    std::unique_ptr<EncodeSignalValue> encode_;
    uint32_t valueSize_;
    uint8_t* buf_ = nullptr;
    uint8_t* cursor_ = nullptr;
    uint8_t* end_ = nullptr;
    uint32_t count_ = 0;
    uint64_t firstSample_ = 0;
};
