/*
 * Grows and fills the chunked storage that readers and writers of value records walk. Records lie
 * back to back within a chunk, and the cursor fills the current chunk before it steps to the next
 * one in the list. Slabs own the memory; the chunk pointers only refer into them.
 */
#include "sdf/encoder/internal/EncValueStore.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace {
uint8_t* AllocZeroed(size_t bytes)
{
    // Zeroed memory leaves the valid bit clear, so a reader that reaches an unwritten record of a
    // new chunk stops there.
    auto* p = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

EncValueStore::EncValueStore(uint32_t recordSize, uint32_t chunkRecords)
    : recordSize_(recordSize), chunkRecords_(std::max<uint32_t>(chunkRecords, 1)),
      chunkBytes_(recordSize * chunkRecords_)
{
    chunks_.push_back(AllocChunk());
    Rewind();
}

EncValueStore::~EncValueStore()
{
    for (uint8_t* s : slabs_)
        std::free(s);
}

uint8_t* EncValueStore::AllocChunk()
{
    // Chunk bytes plus slack, rounded up to 16: 100 records of 9 bytes give 900 + 16 = 916, so
    // 928.
    const size_t stride = (size_t(chunkBytes_) + kChunkSlack + 15) & ~size_t(15);
    if (size_t(slabEnd_ - slabCur_) < stride) {
        const size_t n = nextSlabChunks_;
        nextSlabChunks_ = std::min<uint32_t>(nextSlabChunks_ * 2, kMaxSlabChunks);
        uint8_t* slab = AllocZeroed(n * stride);
        slabs_.push_back(slab);
        slabBytes_ += n * stride;
        slabCur_ = slab;
        slabEnd_ = slab + n * stride;
    }
    uint8_t* c = slabCur_;
    slabCur_ += stride;
    return c;
}

void EncValueStore::NextChunk()
{
    ++chunkIndex_;
    // A chunk kept from before a rewind is used again with its old bytes still in it.
    if (chunkIndex_ == chunks_.size())
        chunks_.push_back(AllocChunk());
    cur_ = chunks_[chunkIndex_];
    chunkEnd_ = cur_ + chunkBytes_;
}

void EncValueStore::Swap(EncValueStore& other)
{
    // The size fields stay behind, so both stores must already agree on them.
    std::swap(chunks_, other.chunks_);
    std::swap(slabs_, other.slabs_);
    std::swap(slabCur_, other.slabCur_);
    std::swap(slabEnd_, other.slabEnd_);
    std::swap(nextSlabChunks_, other.nextSlabChunks_);
    std::swap(slabBytes_, other.slabBytes_);
    std::swap(chunkIndex_, other.chunkIndex_);
    std::swap(cur_, other.cur_);
    std::swap(chunkEnd_, other.chunkEnd_);
    std::swap(count_, other.count_);
    std::swap(lastAppended_, other.lastAppended_);
}

void EncValueStore::AppendRecords(const uint8_t* src, uint32_t n)
{
    while (n > 0) {
        const uint32_t room = uint32_t((chunkEnd_ - cur_) / recordSize_);
        const uint32_t take = std::min(room, n);
        if (take == 0) {
            NextChunk();
            continue;
        }
        std::memcpy(cur_, src, size_t(take) * recordSize_);
        src += size_t(take) * recordSize_;
        n -= take;
        cur_ += size_t(take) * recordSize_;
        lastAppended_ = cur_ - recordSize_;
        count_ += take;
        // Step on at once, so the cursor is left on a writable record and not on the chunk's end.
        if (cur_ == chunkEnd_)
            NextChunk();
    }
}

void EncValueStore::AppendFrom(const EncValueStore& other, uint32_t n, uint32_t skip)
{
    const uint32_t per = other.chunkRecords_;
    // Skip 130 with 128 records per chunk starts at chunk 1, record 2.
    size_t ci = skip / per;
    uint32_t ri = skip % per;
    while (n > 0) {
        const uint32_t take = std::min(per - ri, n);
        AppendRecords(other.chunks_[ci] + size_t(ri) * recordSize_, take);
        n -= take;
        ri = 0;
        ++ci;
    }
}
