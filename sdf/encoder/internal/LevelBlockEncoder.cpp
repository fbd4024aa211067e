/*
 * Turns a list of value records into the bytes of one block, each record as its distance from the
 * block's first sample followed by its value. Records are read chunk by chunk up to the first
 * invalid one, through a loop picked by value size, and the output buffer grows only between
 * chunks. The last value encoded is kept in the list, so the next block can leave out a first
 * record that repeats it. Reset must come between blocks.
 */
#include "sdf/encoder/internal/LevelBlockEncoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

LevelBlockEncoder::LevelBlockEncoder(SignalList* list, uint32_t level) : list_(list), level_(level)
{
    const EncSignalInfo& s = list->Signal();
    if (level == 0) {
        encode_ = std::make_unique<EncodeRaw>();
        valueSize_ = s.width == 1 ? 1 : s.widthBytes;
    } else if (s.width == 1) {
        encode_ = std::make_unique<EncodeFoldedBit>();
        valueSize_ = 1;
    } else {
        encode_ = std::make_unique<EncodeFoldedBus>();
        // Room for first, last, minimum and maximum: 16 bytes when a plane has 4.
        valueSize_ = 4 * s.widthBytes;
    }
    view_ = list->MakeView();
    Grow(size_t(1024) * (valueSize_ + 9));
}

LevelBlockEncoder::~LevelBlockEncoder()
{
    std::free(buf_);
}

void LevelBlockEncoder::Grow(size_t need)
{
    const size_t used = size_t(cursor_ - buf_);
    size_t cap = size_t(end_ - buf_);
    if (cap == 0)
        cap = need;
    // Doubles until it fits: 10240 bytes with 9000 used and 3072 needed become 20480.
    while (cap < used + need)
        cap *= 2;
    auto* nb = static_cast<uint8_t*>(std::realloc(buf_, cap));
    if (!nb)
        throw std::bad_alloc();
    // The bytes may have moved, so cursor and end are derived anew. A failure above leaves the old
    // buffer to the destructor.
    buf_ = nb;
    cursor_ = nb + used;
    end_ = nb + cap;
}

uint32_t LevelBlockEncoder::EncodeValues()
{
    uint8_t* s = list_->Rewind();
    bool advanced = false;
    if (EncRecord::Valid(s) && list_->HasLastValue() && list_->LastValue().Equals(list_->Current())) {
        // The list itself stays as it is: the fold chain reads it next, and
        // the passed-over record still holds the value from its sample on.
        s = list_->Advance();
        advanced = true;
    }
    if (!EncRecord::Valid(s))
        return 0;

    const uint64_t base = EncRecord::Sample(s);
    firstSample_ = base;
    const EncValueStore& store = list_->Store();
    const uint32_t recSize = store.RecordSize();
    const uint32_t vs = valueSize_;
    // Folded bits must be packed, so size alone cannot choose. Folded planes of 2 bytes make 8
    // value bytes and take the Bytes8 loop; planes of 8 bytes make 32 and go through the encoder
    // object.
    const Kind kind = level_ > 0 && list_->Signal().width == 1 ? Kind::FoldedBit
                      : vs <= 8                                ? Kind::Bytes8
                      : vs <= 16                               ? Kind::Bytes16
                                                               : Kind::Wide;
    // Room per record for a delta and a value written with whole 8- or
    // 16-byte stores; reserved once per chunk.
    const size_t maxRecord = 8 + std::max<size_t>(vs, 16);
    const size_t perChunk = size_t(store.ChunkRecords()) * maxRecord;
    const uint8_t* last = s;
    uint32_t count = 0;
    bool more = true;
    for (size_t ci = 0; ci < store.ChunkCount() && more; ++ci) {
        const uint8_t* rec = store.Chunk(ci);
        const uint8_t* end = rec + store.ChunkBytes();
        if (ci == 0)
            rec = s; // the first record or the one after it, both in chunk 0 or at its end
        if (rec >= end) {
            // s opened the next chunk (a store of one-record chunks)
            if (rec != end)
                break;
            continue;
        }
        if (size_t(end_ - cursor_) < perChunk)
            Grow(perChunk);
        EncodeRun r{rec, end, recSize, vs, base, cursor_, last, 0};
        switch (kind) {
        case Kind::Bytes8:
            more = Run<Kind::Bytes8>(r);
            break;
        case Kind::Bytes16:
            more = Run<Kind::Bytes16>(r);
            break;
        case Kind::FoldedBit:
            more = Run<Kind::FoldedBit>(r);
            break;
        case Kind::Wide:
            more = RunWide(r);
            break;
        }
        cursor_ = r.out;
        last = r.last;
        count += r.count;
    }
    count_ += count;
    if (count > 0 || advanced)
        list_->SetLastValue(last);
    return count_;
}

template <LevelBlockEncoder::Kind K> bool LevelBlockEncoder::Run(EncodeRun& r)
{
    // Kept in locals because byte stores may alias the fields of r and force reloads.
    const uint8_t* rec = r.rec;
    uint8_t* out = r.out;
    uint32_t n = 0;
    bool more = true;
    for (; rec != r.end; rec += r.recSize) {
        const uint64_t h = EncRecord::Header(rec);
        if (!(h & EncRecord::kValidBit)) {
            more = false;
            break;
        }
        // The distance is from the block's first sample, not the previous record: 5 becomes the
        // byte 0x15, while 16 goes through PutVarInt.
        const uint64_t d = (h & EncRecord::kSampleMask) - r.base;
        if (d < 16)
            *out++ = uint8_t(0x10 | d);
        else
            out += PutVarInt(out, d);
        const uint8_t* planes = rec + EncRecord::kHeaderSize;
        if (K == Kind::FoldedBit) {
            *out++ = uint8_t((planes[0] & 1) | (planes[1] & 1) << 1 | (planes[2] ? 4 : 0));
        } else if (K == Kind::Bytes8) {
            // Reading past the record stays inside the chunk's slack.
            std::memcpy(out, planes, 8);
            // Only vs bytes count. With 3-byte values 8 are stored, and the next record writes
            // over the other 5.
            out += r.vs;
        } else {
            std::memcpy(out, planes, 16);
            out += r.vs;
        }
        ++n;
    }
    // With no record taken, last keeps the one from the chunk before, as when the end mark opens a
    // chunk.
    if (n > 0)
        r.last = rec - r.recSize;
    r.out = out;
    r.count = n;
    return more;
}

bool LevelBlockEncoder::RunWide(EncodeRun& r)
{
    const uint8_t* rec = r.rec;
    uint32_t n = 0;
    bool more = true;
    for (; rec != r.end; rec += r.recSize) {
        if (!EncRecord::Valid(rec)) {
            more = false;
            break;
        }
        // The caller has reserved 8 + vs bytes per record, so room is not checked here.
        r.out += PutVarInt(r.out, EncRecord::Sample(rec) - r.base);
        view_->SetRecord(const_cast<uint8_t*>(rec));
        r.out += encode_->Encode(*view_, r.out);
        ++n;
    }
    if (n > 0)
        r.last = rec - r.recSize;
    r.count = n;
    return more;
}

void LevelBlockEncoder::Reset()
{
    // The buffer is kept for the next block; the last value lives in the list and outlasts this.
    cursor_ = buf_;
    count_ = 0;
}
