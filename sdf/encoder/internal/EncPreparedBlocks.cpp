/*
 * Turns a prepared level-0 block back into plain records, reading each entry as a varint delta
 * followed by valueBytes of value.
 */
#include "sdf/encoder/internal/EncPreparedBlocks.h"

#include "sdf/format/VarInt.h"

#include <cstring>

void EncPreparedBlocks::AppendRecords(EncValueStore& dst, bool dropFirst) const
{
    uint8_t rec[32] = {};
    if (skipsFirst && !dropFirst)
        dst.AppendRecords(firstRecord, 1);
    const uint8_t* p = bytes0.Data();
    const uint8_t* const end = p + bytes0.Size();
    // With skipsFirst set, the list's first record is not in the block and was dealt with above,
    // so dropFirst must not remove a block entry.
    bool first = !skipsFirst;
    while (p < end) {
        uint64_t delta = 0;
        const int n = VarInt::Decode(p, size_t(end - p), &delta);
        if (n <= 0 || size_t(end - p) < size_t(n) + valueBytes)
            break;
        p += n;
        // Deltas count from first0, not from the previous entry: first0 = 1000 with deltas 0, 5, 9
        // gives samples 1000, 1005, 1009.
        EncRecord::SetHeader(rec, ((first0 + delta) & EncRecord::kSampleMask) | EncRecord::kValidBit);
        std::memcpy(rec + EncRecord::kHeaderSize, p, valueBytes);
        p += valueBytes;
        if (!(first && dropFirst))
            dst.AppendRecords(rec, 1);
        first = false;
    }
}

void EncPreparedBlocks::FirstBlockRecord(uint8_t* out) const
{
    std::memset(out, 0, 16);
    uint64_t delta = 0;
    const int n = VarInt::Decode(bytes0.Data(), bytes0.Size(), &delta);
    if (n <= 0)
        return;
    EncRecord::SetHeader(out, ((first0 + delta) & EncRecord::kSampleMask) | EncRecord::kValidBit);
    std::memcpy(out + EncRecord::kHeaderSize, bytes0.Data() + n, valueBytes);
}
