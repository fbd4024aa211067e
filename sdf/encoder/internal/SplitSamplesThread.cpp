#include "sdf/encoder/internal/SplitSamplesThread.h"

#include "sdf/encoder/EncoderDepth.h"
#include "sdf/encoder/internal/AllSignalsList.h"
#include "sdf/encoder/internal/AllSignalsListPool.h"
#include "sdf/encoder/internal/EncPreparedBlocks.h"
#include "sdf/encoder/internal/EncStageHook.h"
#include "sdf/encoder/internal/FoldLevel.h"
#include "sdf/encoder/internal/LevelBlockEncoder.h"
#include "sdf/encoder/internal/SamplesBufferPool.h"

#include <algorithm>
#include <cstring>

namespace {
inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store8(uint8_t* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

// Appends one record (sample, value as one 64-bit word) to a store through
// its writer. Whole-word store: the chunk has slack and the next record's
// bytes are written later.
inline void PutRecord(EncValueStore& store, EncValueStore::Writer& w, uint32_t recSize, uint64_t pos,
                      uint64_t v)
{
    const uint64_t hdr = pos | EncRecord::kValidBit;
    std::memcpy(w.cur, &hdr, 8);
    std::memcpy(w.cur + 8, &v, 8);
    w.cur += recSize;
    ++w.count;
    if (w.cur == w.end)
        store.NextChunk(w);
}

// Appends one completed level-1 fold value (sample; first, last and toggled
// or minimum and maximum) to a folded store through its writer.
inline void PutFoldValue(EncValueStore& store, EncValueStore::Writer& w, uint32_t recordSize, uint32_t wb,
                         bool bit, uint64_t cs, uint64_t cf, uint64_t cl, uint64_t c2, uint64_t c3)
{
    uint8_t* r = w.cur;
    Store8(r, cs | EncRecord::kValidBit);
    Store8(r + 8, cf);
    Store8(r + 8 + wb, cl);
    Store8(r + 8 + 2 * wb, c2);
    if (!bit)
        Store8(r + 8 + 3 * wb, c3);
    w.cur += recordSize;
    ++w.count;
    if (w.cur == w.end)
        store.NextChunk(w);
}

// Rows after which a signal's share of changes decides whether the split
// keeps preparing its blocks.
constexpr uint32_t kDensityRows = 4096;

// Rows per tile: the split walks a tile once per signal, so a tile should
// stay in the first cache levels.
uint32_t TileRows(uint32_t rowSize)
{
    return std::clamp<uint32_t>(32768 / rowSize, 64, 4096);
}
} // namespace

SplitSamples::SplitSamples() = default;

SplitSamples::~SplitSamples() = default;

void SplitSamples::Setup(SamplesBuffer* buffer, int readId, AllSignalsList* list, int writeId)
{
    buffer_ = buffer;
    readId_ = readId;
    list_ = list;
    writeId_ = writeId;
}

void SplitSamples::Prepare()
{
    ex_.resize(list_->Count());
    uint32_t words = 0;
    for (size_t i = 0; i < list_->Count(); ++i) {
        const EncSignalInfo& s = list_->At(i)->Signal();
        Extractor& e = ex_[i];
        e.byteOffset = s.bitOffset / 8;
        e.shift = s.bitOffset % 8;
        e.widthBytes = s.widthBytes;
        const uint32_t r = s.width % 8;
        e.topMask = r == 0 ? 0xFF : uint8_t((1u << r) - 1);
        const uint32_t cmpBytes = (e.shift + s.width + 7) / 8;
        e.words = (cmpBytes + 7) / 8;
        e.wordBase = words;
        e.oneWord = e.words == 1;
        e.valueMask = s.width >= 64 ? ~uint64_t(0) : (uint64_t(1) << s.width) - 1;
        words += e.words;
    }
    prev_.assign(words, 0);
    mask_.assign(words, 0);
    for (size_t i = 0; i < list_->Count(); ++i) {
        const EncSignalInfo& s = list_->At(i)->Signal();
        const Extractor& e = ex_[i];
        // Bits shift .. shift+width-1 of the compared bytes, as 64-bit words.
        const uint32_t lo = e.shift;
        const uint32_t hi = e.shift + s.width; // exclusive
        for (uint32_t w = 0; w < e.words; ++w) {
            const uint32_t b0 = w * 64, b1 = b0 + 64;
            const uint32_t from = std::max(lo, b0), to = std::min(hi, b1);
            uint64_t m = 0;
            if (to > from) {
                const uint32_t n = to - from;
                m = (n == 64 ? ~uint64_t(0) : ((uint64_t(1) << n) - 1)) << (from - b0);
            }
            mask_[e.wordBase + w] = m;
        }
    }
    const uint32_t tile = TileRows(buffer_->rowSize);
    changed_.resize(tile);
    changeSamples_.resize(tile);
    changeValues_.resize(tile);
    const uint32_t cmpSize = buffer_->Timestamped() ? buffer_->rowSize - 8 : buffer_->rowSize;
    const uint32_t nColumns = (cmpSize + 7) / 8;
    columnSlot_.assign(nColumns, -1);
    columns_.clear();
    columnMask_.clear();
    for (size_t i = 0; i < list_->Count(); ++i) {
        const EncSignalInfo& s = list_->At(i)->Signal();
        Extractor& e = ex_[i];
        const uint32_t cmpBytes = (e.shift + s.width + 7) / 8;
        const uint32_t c = e.byteOffset / 8;
        e.column = -1;
        if (e.oneWord && c < nColumns && e.byteOffset + cmpBytes <= 8 * c + 8) {
            if (columnSlot_[c] < 0) {
                columnSlot_[c] = int32_t(columns_.size());
                columns_.push_back(c);
                const uint32_t bytes = std::min<uint32_t>(8, cmpSize - 8 * c);
                columnMask_.push_back(bytes == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1);
            }
            e.column = columnSlot_[c];
        }
    }
    columnChanged_.resize(columns_.size());
    for (auto& v : columnChanged_)
        v.resize(tile);
    columnCount_.assign(columns_.size(), 0);
    preparedFor_ = list_;
}

void SplitSamples::StartPrep(size_t i)
{
    Prep& p = prep_[i];
    const Extractor& e = ex_[i];
    SignalList* l = list_->At(i);
    const SamplesBuffer* buf = buffer_;
    p.on = e.oneWord && buf->Level() >= EncPreparedBlocks::kMinRecords;
    if (!p.on) {
        l->ResetPrepared();
        p.blocks = nullptr;
        return;
    }
    EncPreparedBlocks& b = l->Prepared();
    b.Reset();
    p.blocks = &b;
    p.started = false;
    p.elided = false;
    p.valueSize = l->Signal().width == 1 ? 1 : l->Signal().widthBytes;
    b.valueBytes = l->Signal().widthBytes;
    // The list's first record, as the split writes it.
    {
        const uint8_t* row0 = buf->dataStart;
        const uint64_t pos = buf->PositionOf(row0) & EncRecord::kSampleMask;
        EncRecord::SetHeader(b.firstRecord, pos | EncRecord::kValidBit);
        Store8(b.firstRecord + 8, (Load64(row0 + e.byteOffset) >> e.shift) & e.valueMask);
    }
    p.foldedRecord = b.folded1.RecordSize();
    p.base0 = p.last0 = 0;
    p.count0 = p.count1 = 0;
    p.cs = p.cf = p.cl = p.c2 = p.c3 = 0;
    b.folded1.Rewind();
    p.values = b.folded1.BeginWrite();
    // The first row is a change only when it differs from the row before
    // the buffer; otherwise the block starts with the next change.
    const uint64_t m = mask_[e.wordBase];
    b.skipsFirst =
        buf->hasPreviousRow &&
        ((Load64(buf->previousRow + e.byteOffset) ^ Load64(buf->dataStart + e.byteOffset)) & m) == 0;
}

void SplitSamples::FinishPrep(size_t i)
{
    Prep& p = prep_[i];
    if (!p.on)
        return;
    EncPreparedBlocks& b = *p.blocks;
    if (p.started) {
        // A level writes its value in progress with its block.
        const EncSignalInfo& sig = list_->At(i)->Signal();
        PutFoldValue(b.folded1, p.values, p.foldedRecord, sig.widthBytes, sig.width == 1, p.cs, p.cf, p.cl,
                     p.c2, p.c3);
        ++p.count1;
    }
    EncRecord::SetHeader(p.values.cur, 0);
    b.folded1.Commit(p.values);
    b.count0 = p.count0;
    b.first0 = p.base0;
    EncRecord::SetHeader(b.lastRecord, p.last0 | EncRecord::kValidBit);
    Store8(b.lastRecord + 8, p.cl);
    b.count1 = p.count1;
    b.valid0 = p.started && p.count0 >= EncPreparedBlocks::kMinRecords;
    // Level 1 writes a block once it holds kBlockValues completed values.
    b.valid1 = b.valid0 && p.count1 >= FoldLevel::kBlockValues + 1;
    if (!b.valid0) {
        if (p.elided) {
            // Fewer changes than it looked: the list gets its records back.
            SignalList* l = list_->At(i);
            b.AppendRecords(l->Store(), false);
            EncRecord::SetHeader(l->Store().Current(), 0);
            l->SyncCurrent();
        }
        b.Reset();
    }
}

void SplitSamples::SplitOneWordAny(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile)
{
    if (buffer_->Timestamped())
        SplitOneWordFor<true>(i, changed, nChanged, firstTile);
    else
        SplitOneWordFor<false>(i, changed, nChanged, firstTile);
}

// Each case compiled on its own: the loop keeps its state in registers.
template <bool kStamped>
void SplitSamples::SplitOneWordFor(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile)
{
    const Prep& p = prep_[i];
    const bool bit = list_->At(i)->Signal().width == 1;
    if (!p.on)
        SplitOneWord<kStamped>(i, changed, nChanged, firstTile);
    else if (bit && p.elided)
        SplitPrepared<true, false, kStamped>(i, changed, nChanged, firstTile);
    else if (bit)
        SplitPrepared<true, true, kStamped>(i, changed, nChanged, firstTile);
    else if (p.elided)
        SplitPrepared<false, false, kStamped>(i, changed, nChanged, firstTile);
    else
        SplitPrepared<false, true, kStamped>(i, changed, nChanged, firstTile);
}

// One signal whose compared bits fit in one 64-bit load, over the rows of one
// tile where its column changed: its records.
template <bool kStamped>
void SplitSamples::SplitOneWord(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile)
{
    const Extractor& e = ex_[i];
    SamplesBuffer* const buf = buffer_;
    const uint32_t rowSize = buf->rowSize;
    const uint8_t* const data = buf->dataStart;
    const uint64_t first = buf->firstSample;
    EncValueStore::Writer w = writers_[i];
    EncValueStore& store = list_->At(i)->Store();
    const uint32_t recSize = store.RecordSize();
    const uint64_t cmask = mask_[e.wordBase];
    const uint8_t* const base = data + e.byteOffset;
    const uint32_t shift = e.shift;
    const uint64_t valueMask = e.valueMask;
    // The first row of a buffer is stored for every signal.
    uint64_t prev = firstTile ? ~Load64(base) : prev_[e.wordBase];
    for (uint32_t k = 0; k < nChanged; ++k) {
        const uint32_t row = changed[k];
        const uint64_t word = Load64(base + size_t(row) * rowSize);
        if (((word ^ prev) & cmask) == 0)
            continue;
        prev = word;
        const uint64_t pos =
            (kStamped ? buf->PositionOf(data + size_t(row) * rowSize) : first + row) & EncRecord::kSampleMask;
        PutRecord(store, w, recSize, pos, (word >> shift) & valueMask);
    }
    prev_[e.wordBase] = prev;
    writers_[i] = w;
}

// One prepared signal over the rows of one tile where its column changed:
// the changes are gathered first (sample number and value), then written as
// records while the list still keeps them, encoded as level-0 records and
// folded into level 1, each in a loop of its own that keeps its state in
// registers.
template <bool kBit, bool kWrite, bool kStamped>
void SplitSamples::SplitPrepared(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile)
{
    const Extractor& e = ex_[i];
    SamplesBuffer* const buf = buffer_;
    const uint32_t rowSize = buf->rowSize;
    const uint8_t* const data = buf->dataStart;
    const uint8_t* const base = data + e.byteOffset;
    const uint64_t first = buf->firstSample;
    const uint32_t shift = e.shift;
    const uint64_t valueMask = e.valueMask;
    const uint64_t cmask = mask_[e.wordBase];
    // The first row of a buffer is a change for every signal.
    uint64_t prev = firstTile ? ~Load64(base) : prev_[e.wordBase];
    uint64_t* const ps = changeSamples_.data();
    uint64_t* const vs = changeValues_.data();
    uint32_t n = 0;
    for (uint32_t k = 0; k < nChanged; ++k) {
        const uint32_t row = changed[k];
        const uint64_t word = Load64(base + size_t(row) * rowSize);
        ps[n] =
            (kStamped ? buf->PositionOf(data + size_t(row) * rowSize) : first + row) & EncRecord::kSampleMask;
        vs[n] = (word >> shift) & valueMask;
        // Branch-free: a word that equals the last one in the compared bits
        // may stand for it.
        n += ((word ^ prev) & cmask) != 0;
        prev = word;
    }
    prev_[e.wordBase] = prev;

    if (kWrite) {
        EncValueStore::Writer w = writers_[i];
        EncValueStore& store = list_->At(i)->Store();
        const uint32_t recSize = store.RecordSize();
        for (uint32_t j = 0; j < n; ++j)
            PutRecord(store, w, recSize, ps[j], vs[j]);
        writers_[i] = w;
    }

    Prep& p = prep_[i];
    EncPreparedBlocks& b = *p.blocks;
    const uint32_t vs0 = p.valueSize;
    // At most one record per change; values are written with whole 8-byte
    // stores.
    const size_t maxVarInt = kStamped ? 9 : 3;
    uint8_t* o0 = b.bytes0.Reserve(size_t(n) * (maxVarInt + vs0) + 16);
    uint8_t* const o0Start = o0;
    uint32_t j = 0;
    if (!p.started) {
        // A first row that repeats the previous buffer's last value is no
        // change of the block.
        if (n > 0 && firstTile && b.skipsFirst)
            j = 1;
        if (j < n) {
            p.started = true;
            p.base0 = p.last0 = ps[j];
            *o0++ = 0x10;
            Store8(o0, vs[j]);
            o0 += vs0;
            p.count0 = 1;
            p.cs = ps[j];
            p.cf = p.cl = vs[j];
            p.c2 = kBit ? 0 : vs[j];
            p.c3 = vs[j];
            ++j;
        }
    }
    if (j >= n) {
        b.bytes0.SetSize(b.bytes0.Size() + size_t(o0 - o0Start));
        return;
    }

    // Level 0: the delta to the block's first sample, then the value. Most
    // deltas inside a buffer take three bytes.
    const uint64_t base0 = p.base0;
    const uint32_t rec3 = 3 + vs0;
    for (uint32_t t = j; t < n; ++t) {
        const uint64_t d = ps[t] - base0;
        if (d - 4096 < 65536 - 4096) {
            o0[0] = 0x40;
            o0[1] = uint8_t(d >> 8);
            o0[2] = uint8_t(d);
            Store8(o0 + 3, vs[t]);
            o0 += rec3;
        } else {
            o0 += LevelBlockEncoder::PutVarInt(o0, d);
            Store8(o0, vs[t]);
            o0 += vs0;
        }
    }
    b.bytes0.SetSize(b.bytes0.Size() + size_t(o0 - o0Start));
    p.count0 += n - j;
    p.last0 = ps[n - 1];

    // Level 1: the fold rules of FoldLevel for raw values. Past the span a
    // new fold value always starts: every record fed is a change, so a value
    // holding one record never equals the next.
    const uint32_t wb = list_->At(i)->Signal().widthBytes;
    const uint32_t frec = p.foldedRecord;
    EncValueStore::Writer fw = p.values;
    uint64_t cs = p.cs, cf = p.cf, cl = p.cl, c2 = p.c2, c3 = p.c3;
    uint32_t count1 = p.count1;
    for (uint32_t t = j; t < n; ++t) {
        const uint64_t pos = ps[t];
        const uint64_t v = vs[t];
        if (pos - cs < 16) {
            if (kBit) {
                c2 |= cl != v;
            } else {
                // Branch-free: random values would defeat prediction.
                c2 = v < c2 ? v : c2;
                c3 = v > c3 ? v : c3;
            }
            cl = v;
        } else {
            PutFoldValue(b.folded1, fw, frec, wb, kBit, cs, cf, cl, c2, c3);
            ++count1;
            cs = pos;
            cf = cl = v;
            c2 = kBit ? 0 : v;
            c3 = v;
        }
    }
    p.values = fw;
    p.cs = cs;
    p.cf = cf;
    p.cl = cl;
    p.c2 = c2;
    p.c3 = c3;
    p.count1 = count1;
}

void SplitSamples::Split()
{
    if (preparedFor_ != list_ || changed_.size() != TileRows(buffer_->rowSize))
        Prepare();

    SamplesBuffer* const buf = buffer_;
    const uint32_t rowSize = buf->rowSize;
    const bool stamped = buf->Timestamped();
    const uint32_t cmpSize = stamped ? rowSize - 8 : rowSize;
    const uint32_t rows = buf->Level();
    const uint8_t* const data = buf->dataStart;
    const uint64_t first = buf->firstSample;
    const size_t nSignals = list_->Count();
    const uint32_t tile = uint32_t(changed_.size());
    buf->currentSample = buf->firstSample;
    buf->readCursor = buf->dataStart;

    std::vector<EncValueStore::Writer>& writers = writers_;
    writers.clear();
    for (size_t i = 0; i < nSignals; ++i) {
        SignalList* l = list_->At(i);
        l->Rewind();
        writers.push_back(l->Store().BeginWrite());
    }
    prep_.resize(nSignals);
    for (size_t i = 0; i < nSignals; ++i)
        StartPrep(i);
    bool densityChecked = false;

    // Compares a whole row with the row before it; a signal can change only
    // where its row changed.
    auto rowDiffers = [cmpSize](const uint8_t* a, const uint8_t* b) -> bool {
        if (cmpSize <= 8) {
            const uint64_t m = cmpSize == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * cmpSize)) - 1;
            return ((Load64(a) ^ Load64(b)) & m) != 0;
        }
        if (cmpSize <= 16) {
            const uint32_t t = cmpSize - 8;
            const uint64_t m = t == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * t)) - 1;
            return (Load64(a) ^ Load64(b)) != 0 || ((Load64(a + 8) ^ Load64(b + 8)) & m) != 0;
        }
        return std::memcmp(a, b, cmpSize) != 0;
    };

    for (uint32_t t0 = 0; t0 < rows; t0 += tile) {
        const uint32_t t1 = std::min(rows, t0 + tile);
        if (!densityChecked && t0 >= kDensityRows) {
            // A signal changing on fewer than a quarter of the rows so far
            // will hardly reach half of the buffer: stop preparing it.
            densityChecked = true;
            // The others keep only their prepared block from here on (the
            // records written so far are in it too).
            for (size_t i = 0; i < nSignals; ++i) {
                if (!prep_[i].on)
                    continue;
                if (uint64_t(prep_[i].count0) * 4 < t0) {
                    prep_[i].on = false;
                    prep_[i].blocks->Reset();
                } else {
                    // Its block grows at the rate seen so far: room for the
                    // whole buffer at once instead of a step at a time.
                    EncByteBuffer& bytes = prep_[i].blocks->bytes0;
                    bytes.ReserveTotal(bytes.Size() * rows / t0 * 9 / 8 + 256);
                    prep_[i].elided = true;
                    EncValueStore& st = list_->At(i)->Store();
                    st.Rewind();
                    writers_[i] = st.BeginWrite();
                }
            }
        }
        uint32_t nRowChanged = 0;
        {
            uint32_t r = t0;
            if (r == 0)
                changed_[nRowChanged++] = r++;
            for (; r < t1; ++r) {
                const uint8_t* row = data + size_t(r) * rowSize;
                if (rowDiffers(row, row - rowSize))
                    changed_[nRowChanged++] = r;
            }
        }
        // The column lists are subsets of the row list: quiet rows cost
        // nothing more than the row compare.
        const bool any = nRowChanged != 0;
        for (size_t ci = 0; ci < columns_.size() && any; ++ci) {
            uint32_t* out = columnChanged_[ci].data();
            const uint64_t m = columnMask_[ci];
            const uint8_t* col = data + 8 * size_t(columns_[ci]);
            uint32_t n = 0;
            uint32_t k = 0;
            if (changed_[0] == 0)
                out[n++] = changed_[k++];
            for (; k < nRowChanged; ++k) {
                const uint32_t r = changed_[k];
                const uint8_t* p = col + size_t(r) * rowSize;
                out[n] = r;
                // Branch-free: busy and quiet columns cost the same.
                n += ((Load64(p) ^ Load64(p - rowSize)) & m) != 0;
            }
            columnCount_[ci] = n;
        }
        if (!any)
            continue;

        for (size_t i = 0; i < nSignals; ++i) {
            const Extractor& e = ex_[i];
            const uint32_t* const changed =
                e.column < 0 ? changed_.data() : columnChanged_[size_t(e.column)].data();
            const uint32_t nChanged = e.column < 0 ? nRowChanged : columnCount_[size_t(e.column)];
            if (e.oneWord) {
                SplitOneWordAny(i, changed, nChanged, t0 == 0);
                continue;
            }
            EncValueStore::Writer w = writers[i];
            EncValueStore& store = list_->At(i)->Store();
            const uint32_t recSize = store.RecordSize();
            uint32_t k = 0;
            {
                uint64_t* prev = &prev_[e.wordBase];
                const uint64_t* mask = &mask_[e.wordBase];
                const uint8_t* base = data + e.byteOffset;
                for (; k < nChanged; ++k) {
                    const uint32_t row = changed[k];
                    const uint8_t* p = base + size_t(row) * rowSize;
                    bool diff = row == 0;
                    for (uint32_t wi = 0; wi < e.words && !diff; ++wi)
                        diff = ((Load64(p + 8 * wi) ^ prev[wi]) & mask[wi]) != 0;
                    if (!diff)
                        continue;
                    for (uint32_t wi = 0; wi < e.words; ++wi)
                        prev[wi] = Load64(p + 8 * wi);
                    const uint64_t pos =
                        stamped ? buf->PositionOf(data + size_t(row) * rowSize) : first + row;
                    const uint64_t hdr = (pos & EncRecord::kSampleMask) | EncRecord::kValidBit;
                    std::memcpy(w.cur, &hdr, 8);
                    uint8_t* v = w.cur + 8;
                    const uint32_t nb = e.widthBytes;
                    if (e.shift == 0) {
                        std::memcpy(v, p, nb);
                    } else {
                        for (uint32_t b = 0; b < nb; ++b)
                            v[b] = uint8_t((p[b] | uint32_t(p[b + 1]) << 8) >> e.shift);
                    }
                    v[nb - 1] &= e.topMask;
                    w.cur += recSize;
                    ++w.count;
                    if (w.cur == w.end)
                        store.NextChunk(w);
                }
            }
            writers[i] = w;
        }
    }

    for (size_t i = 0; i < nSignals; ++i) {
        SignalList* l = list_->At(i);
        EncValueStore::Writer& w = writers[i];
        // The record after the last one written ends the list.
        EncRecord::SetHeader(w.cur, 0);
        l->Store().Commit(w);
        l->SyncCurrent();
        FinishPrep(i);
    }
    buf->readCursor = buf->writeCursor;
    buf->currentSample = first + rows;
}

// One splitter thread with its split: one buffer per opening of its gate.
class SplitSamplesThreadWorker::Splitter : public VelWorker
{
public:
    explicit Splitter(SplitSamplesThreadWorker* stage)
        : VelWorker(QStringLiteral("SplitSamples")), stage_(stage)
    {
    }
    ~Splitter() override { Stop(); }

    SplitSamples split;

protected:
    void Work() override
    {
        EncStageHook(EncStage::Split);
        split.Split();
        // The buffer and the list go back on the splitter's thread: the
        // stage's thread can be waiting for a free list, and the lists it
        // waits for must reach the dispatch meanwhile.
        stage_->samples_->ReleaseRead(split.ReadId());
        stage_->lists_->ReleaseWrite(split.WriteId());
        stage_->Post([stage = stage_, self = this] { stage->SplitDone(self); });
    }

private:
    SplitSamplesThreadWorker* stage_;
};

SplitSamplesThreadWorker::SplitSamplesThreadWorker(SamplesBufferPool* samples, AllSignalsListPool* lists)
    : VelWorker(QStringLiteral("SplitSamplesThread")), samples_(samples), lists_(lists)
{
    const int depth = EncoderDepth();
    for (int i = 0; i < depth; ++i) {
        splitters_.push_back(std::make_unique<Splitter>(this));
        splitters_.back()->Start();
        idle_.append(splitters_.back().get());
    }
    // Emitted on the front's thread with the pool's lock held: only a post.
    published_ = QObject::connect(samples_, &ObjectPool::ReadBufferReady,
                                  [this] { Post([this] { ReadBufferReady(); }); });
}

SplitSamplesThreadWorker::~SplitSamplesThreadWorker()
{
    QObject::disconnect(published_);
    Stop();
    splitters_.clear();
}

void SplitSamplesThreadWorker::ReadBufferReady()
{
    if (idle_.isEmpty())
        ++pending_;
    else
        StartSplit();
}

void SplitSamplesThreadWorker::StartSplit()
{
    int readId = -1;
    auto* buffer = static_cast<SamplesBuffer*>(samples_->AcquireRead(&readId));
    if (buffer->writeCursor == buffer->dataStart) {
        samples_->ReleaseRead(readId);
        return;
    }
    int writeId = -1;
    auto* list = static_cast<AllSignalsList*>(lists_->AcquireWrite(&writeId));
    list->Reset();
    Splitter* s = idle_.takeFirst();
    s->split.Setup(buffer, readId, list, writeId);
    s->Open();
}

void SplitSamplesThreadWorker::SplitDone(Splitter* splitter)
{
    idle_.append(splitter);
    if (pending_ > 0) {
        --pending_;
        StartSplit();
    }
}

SplitSamplesThread::SplitSamplesThread(SamplesBufferPool* samples, AllSignalsListPool* lists)
    : worker_(std::make_unique<SplitSamplesThreadWorker>(samples, lists))
{
    worker_->Start();
}

SplitSamplesThread::~SplitSamplesThread() = default;
