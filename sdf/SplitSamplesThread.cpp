/*
 * Turns buffers of sample rows into one list of value changes per signal, using a pool of threads.
 * A ready buffer starts a split if a SplitSamples object is idle and is otherwise counted in
 * pending_; a finished split releases its buffer and list, then takes up a pending one. Within a
 * split the rows pass ever finer comparisons, tile by tile: the whole row, then an 8-byte column,
 * then the signal's own bits. The offsets and masks for this come from Prepare, which runs again
 * when the list or the tile size differs from the last split.
 */
#include "sdf/SplitSamplesThread.h"

#include "sdf/AllSignalsList.h"
#include "sdf/AllSignalsListPool.h"
#include "sdf/EncStageHook.h"
#include "sdf/EncoderDepth.h"
#include "sdf/SamplesBufferPool.h"
#include "sdf/StageThread.h"

#include <algorithm>
#include <cstring>

namespace {
// Copying permits unaligned addresses. All 8 bytes are read whatever the signal's width, so the
// memory after a short last row must be readable too.
inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Rows per tile: the split walks a tile once per signal, so a tile should
// stay in the first cache levels.
uint32_t TileRows(uint32_t rowSize)
{
    // Rows of 16 bytes give tiles of 2048 rows; rows of 4 bytes would give 8192 and are held to
    // 4096.
    return std::clamp<uint32_t>(32768 / rowSize, 64, 4096);
}
} // namespace

SplitSamples::SplitSamples()
{
    // QThreadPool deletes a runnable after its run by default, but these objects go back to idle_
    // for reuse.
    setAutoDelete(false);
}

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
        // For a signal at bit 13 with width 10, byteOffset is 1, shift 5, topMask 0x03, and the
        // compare covers 2 bytes, so one word is enough.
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
        // Shifting a 64-bit one by 64 is undefined, hence the separate case for full width.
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
        // With shift 5 and width 70, word 0 gets bits 5 to 63 and word 1 gets its low 11 bits,
        // 0x7FF.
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
    // The last 8 bytes of a timestamped row are left out of the compare; otherwise a new time
    // alone would make a row count as changed.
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
        // A signal uses a column only if its bytes lie wholly inside it. Two bytes at offset 6 fit
        // column 0; at offset 7 they would cross into the next, so that signal keeps column -1 and
        // works from the row list.
        if (e.oneWord && c < nColumns && e.byteOffset + cmpBytes <= 8 * c + 8) {
            if (columnSlot_[c] < 0) {
                columnSlot_[c] = int32_t(columns_.size());
                columns_.push_back(c);
                // The last column may be short: with 12 compared bytes, column 1 has 4, and the
                // mask shuts out the bytes behind them.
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

void SplitSamples::run()
{
    EncStageHook(EncStage::Split);
    Split();
    emit Done(readId_, writeId_);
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

    // Compares a whole row with the row before it; a signal can change only
    // where its row changed.
    auto rowDiffers = [cmpSize](const uint8_t* a, const uint8_t* b) -> bool {
        if (cmpSize <= 8) {
            // The mask drops loaded bytes that lie beyond the compared part of the row; a size of
            // 8 is handled apart because a shift by 64 is undefined.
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
        uint32_t nRowChanged = 0;
        {
            uint32_t r = t0;
            // Row 0 has no row before it in this buffer, so it is listed without a compare.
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
            // Row 0 is copied over unchecked, since p - rowSize would point before the buffer.
            if (changed_[0] == 0)
                out[n++] = changed_[k++];
            for (; k < nRowChanged; ++k) {
                const uint32_t r = changed_[k];
                const uint8_t* p = col + size_t(r) * rowSize;
                // The row is stored in any case but kept only if n moves on; n never passes k, so
                // the list cannot outgrow the tile.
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
            // Both lists hold ascending row numbers, which keeps each signal's records in row
            // order.
            const uint32_t* const changed =
                e.column < 0 ? changed_.data() : columnChanged_[size_t(e.column)].data();
            const uint32_t nChanged = e.column < 0 ? nRowChanged : columnCount_[size_t(e.column)];
            // This is a working copy. It must be put back into writers[i] after the loop, or the
            // next tile would write over these records.
            EncValueStore::Writer w = writers[i];
            EncValueStore& store = list_->At(i)->Store();
            const uint32_t recSize = store.RecordSize();
            uint32_t k = 0;
            if (e.oneWord) {
                uint64_t prev = prev_[e.wordBase];
                const uint64_t cmask = mask_[e.wordBase];
                const uint8_t* base = data + e.byteOffset;
                // The complement differs from row 0 in every masked bit, so the test in the loop
                // lets that row through.
                if (t0 == 0) {
                    // The first row of a buffer is stored for every signal.
                    prev = ~Load64(base);
                }
                for (; k < nChanged; ++k) {
                    const uint32_t row = changed[k];
                    const uint64_t word = Load64(base + size_t(row) * rowSize);
                    if (((word ^ prev) & cmask) == 0)
                        continue;
                    prev = word;
                    // Without timestamps the position is counted from the buffer's start: first
                    // 1000 and row 3 give 1003.
                    const uint64_t pos =
                        stamped ? buf->PositionOf(data + size_t(row) * rowSize) : first + row;
                    const uint64_t hdr = (pos & EncRecord::kSampleMask) | EncRecord::kValidBit;
                    const uint64_t v = (word >> e.shift) & e.valueMask;
                    std::memcpy(w.cur, &hdr, 8);
                    // Whole-word store: the chunk has slack and the next
                    // record's bytes are written later.
                    std::memcpy(w.cur + 8, &v, 8);
                    w.cur += recSize;
                    ++w.count;
                    // Changing chunks as soon as one is full leaves w.cur ready for another
                    // header, which the end mark after the tiles also needs.
                    if (w.cur == w.end)
                        store.NextChunk(w);
                }
                // The last stored value is carried to the next tile; rows left out of the lists
                // did not change it.
                prev_[e.wordBase] = prev;
            } else {
                uint64_t* prev = &prev_[e.wordBase];
                const uint64_t* mask = &mask_[e.wordBase];
                const uint8_t* base = data + e.byteOffset;
                for (; k < nChanged; ++k) {
                    const uint32_t row = changed[k];
                    const uint8_t* p = base + size_t(row) * rowSize;
                    // Row 0 is stored whatever prev_ holds from the buffer before.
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
                        // Each output byte joins two neighbouring input bytes. With shift 5, v[0]
                        // takes the top 3 bits of p[0] and the low 5 of p[1]; the last step reads
                        // p[nb], one byte past the value's width.
                        for (uint32_t b = 0; b < nb; ++b)
                            v[b] = uint8_t((p[b] | uint32_t(p[b + 1]) << 8) >> e.shift);
                    }
                    // Clears the bits above the signal's width, which may belong to a neighbouring
                    // signal.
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
    }
    buf->readCursor = buf->writeCursor;
    buf->currentSample = first + rows;
}

SplitSamplesThreadWorker::SplitSamplesThreadWorker(SamplesBufferPool* samples, AllSignalsListPool* lists)
    : samples_(samples), lists_(lists)
{
    const int depth = EncoderDepth();
    pool_.setMaxThreadCount(depth);
    // There are as many split objects as pool threads, so a split taken from idle_ finds a thread
    // for its run.
    for (int i = 0; i < depth; ++i) {
        auto* s = new SplitSamples();
        connect(s, &SplitSamples::Done, this, &SplitSamplesThreadWorker::SplitDone);
        idle_.append(s);
    }
    connect(samples_, &ObjectPool::ReadBufferReady, this, &SplitSamplesThreadWorker::ReadBufferReady);
}

SplitSamplesThreadWorker::~SplitSamplesThreadWorker()
{
    // Running splits still use their objects, so the wait comes before the deletes. A split whose
    // Done has not been handled yet is still in running_.
    pool_.waitForDone();
    qDeleteAll(idle_);
    qDeleteAll(running_);
}

void SplitSamplesThreadWorker::ReadBufferReady()
{
    // With no idle object the buffer stays in the samples pool, and the count lets SplitDone fetch
    // it later.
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
    SplitSamples* s = idle_.takeFirst();
    running_.append(s);
    s->Setup(buffer, readId, list, writeId);
    pool_.start(s, 0);
}

// Done is emitted on a pool thread, so Qt queues this slot to the worker's own thread. The lists
// idle_ and running_ are therefore not changed from the pool threads.
void SplitSamplesThreadWorker::SplitDone(int readId, int writeId)
{
    samples_->ReleaseRead(readId);
    lists_->ReleaseWrite(writeId);
    auto* s = qobject_cast<SplitSamples*>(sender());
    running_.removeOne(s);
    idle_.append(s);
    if (pending_ > 0) {
        --pending_;
        StartSplit();
    }
}

SplitSamplesThread::SplitSamplesThread(SamplesBufferPool* samples, AllSignalsListPool* lists)
    : worker_(new SplitSamplesThreadWorker(samples, lists))
{
    thread_.setObjectName(QStringLiteral("SplitSamplesThread"));
    // QObject::moveToThread needs an object without a parent, which is why the worker is created
    // without one and deleted by hand.
    worker_->moveToThread(&thread_);
    thread_.start(QThread::InheritPriority);
}

SplitSamplesThread::~SplitSamplesThread()
{
    // The thread is stopped first, so that no slot is running in the worker when it is deleted.
    StopStageThread(thread_);
    delete worker_;
}
