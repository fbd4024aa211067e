/*
 * Walks a list of data blocks one at a time through a file window and hands out their records as
 * sample numbers and raw values. Start must come first: it picks the block, decodes up to the
 * wanted sample and keeps at most two records in pending_. Read gives those, then decodes from the
 * cursor and opens the following blocks itself. Both work on the same cursor, at_, end_ and left_,
 * which OpenBlock sets.
 */
#include "sdf/format/internal/SignalValueStream.h"

#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/VarInt.h"
#include "sdf/format/internal/FileWindow.h"

#include <algorithm>
#include <cstring>

SignalValueStream::SignalValueStream(VelFile* file, QVector<BlockEntry> blocks, uint32_t valueSize,
                                     bool* readFailed)
    : window_(std::make_unique<FileWindow>(file)), blocks_(std::move(blocks)), valueSize_(valueSize),
      readFailed_(readFailed)
{
}

SignalValueStream::~SignalValueStream() = default;

bool SignalValueStream::OpenBlock(int index)
{
    left_ = 0;
    index_ = index;
    if (index < 0 || index >= blocks_.size())
        return false;
    const BlockEntry& entry = blocks_[index];
    window_->SetWindowSize(entry.size);
    if (window_->Map(entry.offset) != 0) {
        if (window_->ReadFailed())
            *readFailed_ = true;
        return false;
    }
    // The decoder's bounds on what a block may hold.
    const uint64_t most = std::min<uint64_t>(entry.count, window_->Remaining() / (1 + valueSize_));
    // A record takes at least one byte of VarInt plus its value, so 30 bytes left with 2-byte
    // values hold at most 10 records, whatever the entry's count says. Each would decode to 8 + 2
    // bytes, here 100 in all, and that total is held against the limit.
    if (most * (8 + valueSize_) > SignalDataBaseDecoder::MaxDecodedBlockBytes)
        return false;
    first_ = entry.firstSample;
    left_ = most;
    at_ = window_->Cursor();
    end_ = at_ + window_->Remaining();
    return true;
}

bool SignalValueStream::Decode(Record* record)
{
    if (left_ == 0)
        return false;
    uint64_t delta = 0;
    const size_t avail = size_t(end_ - at_);
    const int len = VarInt::Decode(at_, avail, &delta);
    if (len == 0 || avail - size_t(len) < valueSize_) {
        left_ = 0;
        return false;
    }
    // Deltas count from the block's first sample, not from the record before: with first_ 100,
    // deltas 0 and 40 give samples 100 and 140.
    record->sample = first_ + delta;
    record->value = at_ + len;
    at_ += size_t(len) + valueSize_;
    --left_;
    return true;
}

bool SignalValueStream::Start(uint64_t sample)
{
    pendingCount_ = pendingRead_ = 0;
    ended_ = true;
    if (blocks_.isEmpty())
        return false;
    // The last block not starting above the sample, else the first.
    const auto upper = std::upper_bound(blocks_.begin(), blocks_.end(), sample,
                                        [](uint64_t s, const BlockEntry& e) { return s < e.firstSample; });
    // With blocks starting at 0, 100 and 200, sample 150 finds the third as upper and opens the
    // second, index 1.
    if (!OpenBlock(upper == blocks_.begin() ? 0 : int(upper - blocks_.begin()) - 1))
        return false;
    Record r;
    bool have = false;
    Record last{};
    while (Decode(&r)) {
        if (r.sample > sample) {
            if (have)
                pending_[pendingCount_++] = last;
            // This record is already behind the cursor, so it is kept too. For records 100, 140
            // and 160 and sample 150, pending_ gets 140 and then 160.
            pending_[pendingCount_++] = r;
            ended_ = false;
            return true;
        }
        last = r;
        have = true;
    }
    if (!have)
        return false;
    pending_[pendingCount_++] = last;
    ended_ = false;
    return true;
}

void SignalValueStream::Put(const Record& r, uint64_t* sample, uint8_t* value, size_t stride) const
{
    *sample = r.sample;
    const size_t copy = stride < valueSize_ ? stride : valueSize_;
    std::memcpy(value, r.value, copy);
    if (copy < stride)
        std::memset(value + copy, 0, stride - copy);
}

size_t SignalValueStream::Read(size_t n, uint64_t last, uint64_t* samples, uint8_t* values, size_t stride)
{
    size_t got = 0;
    // Pending values point into the window, so they go out before a further block is opened.
    while (got < n && pendingRead_ < pendingCount_) {
        const Record& r = pending_[pendingRead_++];
        Put(r, samples + got, values + got * stride, stride);
        if (samples[got++] > last)
            return got;
    }
    // The block was opened by this call and has given no record yet.
    bool fresh = false;
    while (got < n && !ended_) {
        // The open block's records, decoded in place, as Decode does.
        const uint8_t* at = at_;
        const uint64_t first = first_;
        const size_t valueSize = valueSize_;
        const size_t copy = stride < valueSize ? stride : valueSize;
        uint64_t left = left_;
        bool above = false;
        while (got < n && left > 0) {
            uint64_t delta = 0;
            const size_t avail = size_t(end_ - at);
            const int len = VarInt::Decode(at, avail, &delta);
            if (len == 0 || avail - size_t(len) < valueSize) {
                left = 0;
                break;
            }
            const uint64_t sample = first + delta;
            samples[got] = sample;
            uint8_t* to = values + got * stride;
            if (copy == 1)
                *to = at[len];
            else
                std::memcpy(to, at + len, copy);
            if (copy < stride)
                std::memset(to + copy, 0, stride - copy);
            at += size_t(len) + valueSize;
            --left;
            ++got;
            fresh = false;
            if (sample > last) {
                above = true;
                break;
            }
        }
        at_ = at;
        left_ = left;
        // Filling n exactly leaves ended_ as it is, even when the block is used up; the next Read
        // finds that out.
        if (above || got == n)
            break;
        // A block that cannot be read, or holds no record, ends the values,
        // as it ends the decoder's sweep.
        if (fresh || !OpenBlock(index_ + 1) || left_ == 0)
            ended_ = true;
        // Stays true when the new block's first record fails to decode, and the next pass then
        // ends the stream instead of trying block after block.
        fresh = true;
    }
    return got;
}
