#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Value record header: bits 0 to 55 the sample number, bit 56 the valid flag.
namespace EncRecord {
constexpr uint64_t kSampleMask = (uint64_t(1) << 56) - 1;
constexpr uint64_t kValidBit = uint64_t(1) << 56;
constexpr uint32_t kHeaderSize = 8;

inline uint64_t Header(const uint8_t* rec)
{
    uint64_t h;
    std::memcpy(&h, rec, 8);
    return h;
}
inline void SetHeader(uint8_t* rec, uint64_t h)
{
    std::memcpy(rec, &h, 8);
}
inline uint64_t Sample(const uint8_t* rec)
{
    return Header(rec) & kSampleMask;
}
inline bool Valid(const uint8_t* rec)
{
    return (Header(rec) & kValidBit) != 0;
}
inline void SetInvalid(uint8_t* rec)
{
    SetHeader(rec, Header(rec) & ~kValidBit);
}
inline uint8_t* Planes(uint8_t* rec)
{
    return rec + kHeaderSize;
}
inline const uint8_t* Planes(const uint8_t* rec)
{
    return rec + kHeaderSize;
}
} // namespace EncRecord

// Chunked storage of value records. Chunks are allocated only when every
// existing chunk is full and live until the store is destroyed, so a store
// that is rewound and refilled allocates nothing. Each chunk has a few spare
// bytes after its last record: the split stage writes value bytes with whole
// 64-bit stores and may run past the end of a record.
class EncValueStore
{
public:
    static constexpr uint32_t kChunkSlack = 16;

    EncValueStore(uint32_t recordSize, uint32_t chunkRecords = 128);
    ~EncValueStore();
    EncValueStore(const EncValueStore&) = delete;
    EncValueStore& operator=(const EncValueStore&) = delete;

    // Cursor on the first record, count 0.
    uint8_t* Rewind()
    {
        chunkIndex_ = 0;
        cur_ = chunks_[0];
        chunkEnd_ = cur_ + chunkBytes_;
        count_ = 0;
        return cur_;
    }
    // Moves to the next record (adding a chunk when every chunk is full) and
    // returns it; the record left behind is the one just completed.
    uint8_t* Advance()
    {
        cur_ += recordSize_;
        ++count_;
        if (cur_ == chunkEnd_)
            NextChunk();
        return cur_;
    }
    uint8_t* First() const { return chunks_[0]; }
    uint8_t* Current() const { return cur_; }
    uint32_t Count() const { return count_; }
    uint32_t RecordSize() const { return recordSize_; }
    uint32_t ChunkRecords() const { return chunkRecords_; }
    size_t ChunkCount() const { return chunks_.size(); }
    size_t AllocatedBytes() const { return slabBytes_; }

    // Bulk writer state for hot loops: copy it into locals, write records, and
    // put it back with Commit. Keeps the cursor out of memory that the record
    // writes could alias.
    struct Writer
    {
        uint8_t* cur;
        uint8_t* end;
        uint32_t count;
    };
    Writer BeginWrite() const { return Writer{cur_, chunkEnd_, count_}; }
    void Commit(const Writer& w)
    {
        cur_ = w.cur;
        chunkEnd_ = w.end;
        count_ = w.count;
    }
    // Called by a writer whose cursor reached the end of its chunk.
    void NextChunk(Writer& w)
    {
        count_ = w.count;
        NextChunk();
        w.cur = cur_;
        w.end = chunkEnd_;
    }

    uint8_t* Chunk(size_t i) const { return chunks_[i]; }
    uint32_t ChunkBytes() const { return chunkBytes_; }

    // Appends n records copied from a run of contiguous records; the cursor
    // ends on the record after the last one copied.
    void AppendRecords(const uint8_t* src, uint32_t n);
    // Appends the first n records of another store with the same record size.
    void AppendFrom(const EncValueStore& other, uint32_t n, uint32_t skip);
    // The last record AppendRecords or AppendFrom wrote.
    uint8_t* LastAppended() const { return lastAppended_; }
    // Record i of those written since the last rewind.
    uint8_t* RecordAt(uint32_t i) const
    {
        return chunks_[i / chunkRecords_] + size_t(i % chunkRecords_) * recordSize_;
    }
    // Exchanges contents, cursors and chunks with a store of the same record
    // and chunk size: hands a filled store on without copying its records.
    void Swap(EncValueStore& other);

private:
    void NextChunk();
    uint8_t* AllocChunk();

    // Chunks are carved from slabs that double in size up to kMaxSlabChunks
    // chunks: allocating chunk by chunk from many threads at once made the
    // allocator grow its heaps a page at a time.
    static constexpr uint32_t kMaxSlabChunks = 128;
    std::vector<uint8_t*> slabs_;
    uint8_t* slabCur_ = nullptr;
    uint8_t* slabEnd_ = nullptr;
    uint32_t nextSlabChunks_ = 1;
    size_t slabBytes_ = 0;
    std::vector<uint8_t*> chunks_;
    uint32_t recordSize_;
    uint32_t chunkRecords_;
    uint32_t chunkBytes_;
    size_t chunkIndex_ = 0;
    uint8_t* cur_ = nullptr;
    uint8_t* chunkEnd_ = nullptr;
    uint32_t count_ = 0;
    uint8_t* lastAppended_ = nullptr;
};
