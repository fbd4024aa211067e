#pragma once

#include "sdf/encoder/internal/EncValueStore.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

// A growable byte buffer without zero-filling; whole 8-byte stores may run up
// to kSlack bytes past what was reserved.
class EncByteBuffer
{
public:
    static constexpr size_t kSlack = 16;

    EncByteBuffer() = default;
    ~EncByteBuffer() { std::free(data_); }
    EncByteBuffer(const EncByteBuffer&) = delete;
    EncByteBuffer& operator=(const EncByteBuffer&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    void Clear() { size_ = 0; }
    // Room for at least n more bytes after Size(); returns where they go.
    uint8_t* Reserve(size_t n)
    {
        if (size_ + n > capacity_)
            Grow(size_ + n);
        return data_ + size_;
    }
    void SetSize(size_t n) { size_ = n; }
    // Room for n bytes in all, allocated at once.
    void ReserveTotal(size_t n)
    {
        if (n > capacity_)
            Resize(n);
    }

private:
    void Grow(size_t need)
    {
        // A quarter more than needed: the buffers are reused for every
        // sample buffer, so they settle at their largest size plus a little.
        // Small to start with: most signals are never prepared for long.
        Resize(std::max<size_t>(256, need + need / 4));
    }
    void Resize(size_t cap)
    {
        cap = (cap + 255) & ~size_t(255);
        auto* p = static_cast<uint8_t*>(std::realloc(data_, cap + kSlack));
        if (!p)
            throw std::bad_alloc();
        data_ = p;
        capacity_ = cap;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// What the split stage encodes of one signal while one sample buffer's rows
// are in its cache: the level-0 block of the buffer's changes and the level-1
// fold values of those changes. It is only prepared for signals with many
// changes in the buffer (at least kMinRecords), and the later stages take it
// over only where the pipeline would have produced the same thing from the
// records: the block holds exactly this buffer's changes (the signal's item
// held no records), and level 1 starts a new fold value at the block's first
// change (it wrote a block after the previous lower block). Otherwise the
// records are taken back from the block and encoded and folded as usual.
class EncPreparedBlocks
{
public:
    // A quarter of a sample buffer: such a block is large enough to stand on
    // its own, and a signal changing this often pays for encoding it here.
    static constexpr uint32_t kMinRecords = 16384;

    EncPreparedBlocks(uint32_t foldedRecordSize) : folded1(foldedRecordSize) {}

    void Reset()
    {
        valid0 = valid1 = false;
        skipsFirst = false;
        count0 = count1 = 0;
        first0 = 0;
        bytes0.Clear();
    }

    // The list's own records are not kept while a block is prepared (the
    // block holds them); these give them back where a stage needs them.
    // Appends the list's records to dst: firstRecord, then the block's.
    // dropFirst leaves out the list's first record.
    void AppendRecords(EncValueStore& dst, bool dropFirst) const;
    // The block's first record (header and value) into out (16 bytes).
    void FirstBlockRecord(uint8_t* out) const;

    // The list's first record: the buffer's first row (header and value,
    // with room for whole 8-byte stores).
    uint8_t firstRecord[24] = {};
    // The block's last record.
    uint8_t lastRecord[24] = {};
    uint32_t valueBytes = 0;

    // Level 0: the block of the buffer's change records, without the first
    // record when that one repeats the previous buffer's last value.
    bool valid0 = false;
    bool skipsFirst = false;
    EncByteBuffer bytes0;
    uint32_t count0 = 0;
    uint64_t first0 = 0;

    // Level 1: every fold value of the block (the last one included, as a
    // level writes it). Level 1 encodes them itself: whether its block
    // starts with the first of them depends on what it wrote before.
    bool valid1 = false;
    EncValueStore folded1;
    uint32_t count1 = 0;
};
