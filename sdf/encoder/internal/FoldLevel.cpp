/*
 * Reduces a signal's records to ever coarser summaries, one object per level, each reading the
 * list of the level below. Records are merged into an open value; once enough values are complete
 * they are encoded, handed to the sink and folded into the next level, so one block can cascade
 * upwards. The count of merged records, zero when no value is open, carries an open value from one
 * lower block to the next. A list may be cleared only after the level above has read it.
 */
#include "sdf/encoder/internal/FoldLevel.h"

#include <cstring>

// The span is 16^level: 16 samples at level 1, 256 at level 2. Level 16 would need 2^64, which
// does not fit, so it is capped at 2^63.
FoldLevel::FoldLevel(EncBlockSink* sink, SignalList* lower, uint32_t level)
    : lower_(lower), level_(level), span_(level >= 16 ? uint64_t(1) << 63 : uint64_t(1) << (4 * level)),
      own_(std::make_unique<SignalList>(lower->Signal(), true)), sink_(sink), rawLower_(!lower->Folded())
{
    encoder_ = std::make_unique<LevelBlockEncoder>(own_.get(), level);
}

FoldLevel::~FoldLevel() = default;

void FoldLevel::Start(const EncSignalValueBase& s)
{
    if (rawLower_)
        own_->Current().StartFromRaw(s);
    else
        own_->Current().StartFromFolded(s);
}

void FoldLevel::FoldIn(const EncSignalValueBase& s)
{
    if (rawLower_)
        own_->Current().FoldRaw(s);
    else
        own_->Current().FoldFolded(s);
}

void FoldLevel::FoldAndMaybeWrite()
{
    if (level_ > kMaxLevel)
        return;
    Fold();
    if (own_->Store().Count() >= kBlockValues)
        WriteBlock();
}

void FoldLevel::Fold()
{
    lower_->Rewind();
    EncSignalValueBase& s = lower_->Current();
    EncSignalValueBase& cur = own_->Current();
    // With no value open, a first record equal to the last value written adds nothing and is
    // passed over. The view s follows the lower list's cursor, so the checks below see the next
    // record.
    if (folded_ == 0 && s.IsValid() && own_->HasLastValue() && own_->LastValue().Equals(s))
        lower_->Advance();
    if (folded_ == 0 && s.IsValid()) {
        own_->Rewind();
        Start(s);
        folded_ = 1;
        lower_->Advance();
    }
    if (!s.IsValid())
        return;
    if (own_->Signal().widthBytes <= 8) {
        FoldWords(s.Record());
        return;
    }
    // At level 1 a value begun at sample 100 takes records up to sample 115; one at 116 is outside
    // its span.
    while (s.IsValid()) {
        // Compare by distance, so a span of 2^63 cannot overflow.
        if (s.Sample() - cur.Sample() < span_) {
            FoldIn(s);
            ++folded_;
        } else if (folded_ > 1) {
            own_->Advance();
            Start(s);
            folded_ = 1;
        } else if (!cur.Equals(s) || cur.Varies()) {
            // The open value holds a single record here. A distant repeat of it is dropped
            // instead, but only if the value is constant, because then it still holds.
            own_->Advance();
            Start(s);
        }
        lower_->Advance();
    }
}

namespace {
// Writes exactly n bytes, as a longer store would run into the next plane. A width such as 3 goes
// byte by byte: 0x123456 gives 56 34 12.
inline void StoreBytes(uint8_t* p, uint64_t v, uint32_t n)
{
    switch (n) {
    case 1:
        p[0] = uint8_t(v);
        break;
    case 2:
        std::memcpy(p, &v, 2);
        break;
    case 4:
        std::memcpy(p, &v, 4);
        break;
    case 8:
        std::memcpy(p, &v, 8);
        break;
    default:
        for (uint32_t i = 0; i < n; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }
}
} // namespace

// The loop of Fold for values of at most 8 bytes, on integers: the planes are
// little-endian, so comparing them as numbers is the unsigned comparison the
// views make from the highest byte down. Same rules as the view-based loop.
template <bool Bit, bool Raw> void FoldLevel::FoldWordsT(const uint8_t* from)
{
    const uint32_t wb = own_->Signal().widthBytes;
    // Width 3 gives 0xFFFFFF; width 8 is set apart because a shift by 64 is undefined.
    const uint64_t mask = wb >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * wb)) - 1;
    constexpr bool bit = Bit;
    constexpr bool raw = Raw;
    // Reading 8 bytes from a plane stays inside the record's chunk slack.
    auto ld = [mask](const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v & mask;
    };
    const uint32_t p1 = EncRecord::kHeaderSize + wb, p2 = p1 + wb, p3 = p2 + wb;

    // Picks up the open value from its record, so Fold must have started one. The planes then live
    // in locals until put stores them.
    uint8_t* c = own_->Store().Current();
    uint64_t cs = EncRecord::Sample(c);
    // Bit: c2 is the toggled flag. Bus: c2 minimum, c3 maximum.
    uint64_t cf = ld(c + 8), cl = ld(c + p1), c2 = ld(c + p2), c3 = bit ? 0 : ld(c + p3);
    uint32_t folded = folded_;

    auto put = [&] {
        StoreBytes(c + 8, cf, wb);
        StoreBytes(c + p1, cl, wb);
        StoreBytes(c + p2, c2, wb);
        if (!bit)
            StoreBytes(c + p3, c3, wb);
    };
    // Run put before this: it moves c to a new record and replaces the locals.
    auto start = [&](const uint8_t* rec) {
        c = own_->Advance();
        EncRecord::SetHeader(c, EncRecord::Header(rec));
        cs = EncRecord::Sample(rec);
        if (raw) {
            cf = cl = ld(rec + 8);
            c2 = bit ? 0 : cf;
            c3 = cf;
        } else {
            cf = ld(rec + 8);
            cl = ld(rec + p1);
            c2 = ld(rec + p2);
            c3 = bit ? 0 : ld(rec + p3);
        }
    };

    const EncValueStore& st = lower_->Store();
    const uint32_t recSize = st.RecordSize();
    bool started = false;
    for (size_t ci = 0; ci < st.ChunkCount(); ++ci) {
        const uint8_t* rec = st.Chunk(ci);
        const uint8_t* end = rec + st.ChunkBytes();
        if (!started) {
            // Finds the chunk that holds the starting record. Addresses are compared as integers
            // because pointers into separate allocations have no defined order.
            const auto f = reinterpret_cast<uintptr_t>(from);
            if (f < reinterpret_cast<uintptr_t>(rec) || f >= reinterpret_cast<uintptr_t>(end))
                continue;
            rec = from;
            started = true;
        }
        for (; rec != end; rec += recSize) {
            if (!EncRecord::Valid(rec))
                goto done;
            if (EncRecord::Sample(rec) - cs < span_) {
                if (raw) {
                    const uint64_t v = ld(rec + 8);
                    if (bit) {
                        c2 |= cl != v;
                    } else if (v < c2) {
                        // The minimum never exceeds the maximum, so a value can move only one of
                        // them. Values 5, 9, 3 end as first 5, last 3, minimum 3, maximum 9.
                        c2 = v;
                    } else if (v > c3) {
                        c3 = v;
                    }
                    cl = v;
                } else {
                    const uint64_t f = ld(rec + 8), l = ld(rec + p1), m = ld(rec + p2);
                    if (bit) {
                        // A toggle lies either inside the lower record or at the seam, where the
                        // last bit so far differs from this record's first.
                        c2 |= (cl != f) | (m != 0);
                    } else {
                        const uint64_t x = ld(rec + p3);
                        if (m < c2)
                            c2 = m;
                        if (x > c3)
                            c3 = x;
                    }
                    cl = l;
                }
                ++folded;
            } else if (folded > 1) {
                put();
                start(rec);
                folded = 1;
            } else {
                bool eq;
                if (raw) {
                    const uint64_t v = ld(rec + 8);
                    eq = cf == v && cl == v;
                } else {
                    eq = cf == ld(rec + 8) && cl == ld(rec + p1) && c2 == ld(rec + p2) &&
                         (bit || c3 == ld(rec + p3));
                }
                const bool varies = bit ? c2 != 0 : c2 != c3;
                if (!eq || varies) {
                    put();
                    start(rec);
                }
            }
        }
    }
done:
    // The open value is stored too: the next lower block loads it back and goes on merging.
    put();
    folded_ = folded;
}

void FoldLevel::FoldWords(const uint8_t* from)
{
    const bool bit = own_->Signal().width == 1;
    if (bit && rawLower_)
        FoldWordsT<true, true>(from);
    else if (bit)
        FoldWordsT<true, false>(from);
    else if (rawLower_)
        FoldWordsT<false, true>(from);
    else
        FoldWordsT<false, false>(from);
}

void FoldLevel::WriteBlock()
{
    // Completes the open value so that it counts, then ends the list with a cleared header, since
    // a reused chunk may hold an old valid record there.
    own_->Advance();
    EncRecord::SetHeader(own_->Store().Current(), 0);
    EncodeAndWrite();
}

// Encodes the own list's completed values as one block, writes it and folds
// it into the next level; the list is empty afterwards.
void FoldLevel::EncodeAndWrite()
{
    // A list holding just a repeat of the last written value encodes to nothing; then neither the
    // sink nor the next level sees it.
    if (encoder_->EncodeValues() > 0) {
        EncBlock b;
        b.data = encoder_->Data();
        b.size = encoder_->Size();
        b.signalId = own_->Signal().id;
        b.firstSample = encoder_->FirstSample();
        b.count = encoder_->Count();
        b.level = uint8_t(level_);
        sink_->AppendBlock(b);
        lastWrittenCount_ = b.count;
        FoldUp();
    }
    encoder_->Reset();
    own_->Clear();
    folded_ = 0;
}

bool FoldLevel::AdoptPrepared(const uint8_t* firstLower, EncPreparedBlocks& prepared)
{
    if (level_ != 1 || !rawLower_ || folded_ != 0 || prepared.count1 == 0)
        return false;
    if (own_->HasLastValue()) {
        if (!lowerView_)
            lowerView_ = lower_->MakeView();
        lowerView_->SetRecord(const_cast<uint8_t*>(firstLower));
        // Fold would pass over this record, but the prepared values begin with it. Nothing has
        // been swapped yet, so the caller can still fold.
        if (own_->LastValue().Equals(*lowerView_))
            return false;
    }
    // The prepared values become this level's list (they end with the value
    // that was in progress, as WriteBlock completes it); its old, empty store
    // goes back with the prepared blocks for the next buffer.
    own_->Store().Swap(prepared.folded1);
    own_->SyncCurrent();
    EncodeAndWrite();
    return true;
}

void FoldLevel::FoldUp()
{
    if (level_ + 1 > kMaxLevel)
        return;
    if (!next_)
        next_ = std::make_unique<FoldLevel>(sink_, own_.get(), level_ + 1);
    // If each value here covers 16 samples at level 1, 2048 of them make 128 values at level 2, so
    // several blocks pass before that level writes.
    next_->Fold();
    if (next_->own_->Store().Count() >= kBlockValues)
        next_->WriteBlock();
}

void FoldLevel::FlushAll()
{
    // Lowest level first: a write folds into the level above, possibly creating it, and that level
    // is visited next.
    for (FoldLevel* l = this; l && l->level_ <= kMaxLevel; l = l->next_.get()) {
        if (l->lastWrittenCount_ != 0) {
            l->WriteBlock();
            // Cleared after the write, which sets it again, so a second flush without new blocks
            // writes nothing.
            l->lastWrittenCount_ = 0;
        }
    }
}
