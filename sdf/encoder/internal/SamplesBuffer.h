#pragma once

#include "sdf/encoder/internal/ObjectPool.h"

#include <cstdint>
#include <cstring>

// One contiguous block of sample rows, allocated once. The front appends rows
// at the write cursor; the split stage reads them.
class SamplesBuffer : public PoolObject
{
public:
    // Bytes readable after the last row: the split stage loads whole 64-bit
    // words and may read past the end of a row.
    static constexpr uint32_t kTailPad = 16;

    SamplesBuffer(uint32_t rowSize, uint32_t rows);
    ~SamplesBuffer() override;
    SamplesBuffer(const SamplesBuffer&) = delete;
    SamplesBuffer& operator=(const SamplesBuffer&) = delete;

    // Sample number of the row under the read cursor.
    virtual uint64_t Position() const { return currentSample; }
    // Sample number of the row at ptr (a row start inside the buffer).
    virtual uint64_t PositionOf(const uint8_t* row) const
    {
        return firstSample + uint64_t(row - dataStart) / rowSize;
    }
    virtual bool Timestamped() const { return false; }
    uint32_t Level() const { return uint32_t((writeCursor - dataStart) / rowSize); }
    uint32_t Capacity() const { return uint32_t((dataEnd - dataStart) / rowSize); }
    void ResetCursors()
    {
        writeCursor = readCursor = dataStart;
        currentSample = firstSample;
    }

    uint64_t firstSample = 0;
    uint64_t currentSample = 0;
    uint8_t* dataStart = nullptr;
    uint8_t* dataEnd = nullptr;
    uint8_t* writeCursor = nullptr;
    uint8_t* readCursor = nullptr;
    uint32_t rowSize = 0;
    // The row before this buffer's first row (the last row of the buffer
    // filled before it), when there was one: lets the split stage tell
    // whether a signal's first value here continues the previous buffer.
    uint8_t* previousRow = nullptr;
    bool hasPreviousRow = false;
};

// Rows of the sample bytes followed by the row's own 64-bit sample number.
class SamplesWithTimestampBuffer : public SamplesBuffer
{
public:
    SamplesWithTimestampBuffer(uint32_t rowWidth, uint32_t rows) : SamplesBuffer(rowWidth + 8, rows) {}
    uint64_t Position() const override { return PositionOf(readCursor); }
    uint64_t PositionOf(const uint8_t* row) const override
    {
        uint64_t v;
        std::memcpy(&v, row + rowSize - 8, 8);
        return v;
    }
    bool Timestamped() const override { return true; }
};
