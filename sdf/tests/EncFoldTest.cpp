/*
 * Feeds the value changes of one signal straight into a store-and-fold object and checks the
 * blocks that come out. FoldRun fills a pool item with a batch and runs the object on it; the
 * capture sink keeps the blocks, which Finish flushes and decodes into series. Batches therefore
 * come first and Finish last. The signal id is 7 in these runs, so results are looked up as {7,
 * level}. The last test compares the encoder's variable-length integers with those of the file
 * format.
 */
#include "EncTestSupport.h"

#include "sdf/encoder/internal/FoldLevel.h"
#include "sdf/encoder/internal/SignalsPool.h"
#include "sdf/encoder/internal/StoreAndFoldThread.h"

#include <gtest/gtest.h>

#include <random>

using namespace enctest;

namespace {

// Feeds one signal's value changes through its store-and-fold object in
// batches, as the dispatch stage hands items over, and decodes what it wrote.
struct FoldRun
{
    explicit FoldRun(uint32_t width)
        : info(EncSignalInfo::Make(7, width, 0)), item(info), saf(&sink, nullptr, &item, 0)
    {
    }

    // A batch may start with a repeat of the value that ended the previous
    // one, as an item does after the first row of a new sample buffer.
    void Batch(const std::vector<Rec>& recs)
    {
        // A batch replaces the item's contents, so the clear comes before the first record is
        // written.
        item.Clear();
        EncValueStore& store = item.Store();
        for (const Rec& r : recs) {
            uint8_t* rec = store.Current();
            EncRecord::SetHeader(rec, r.sample | EncRecord::kValidBit);
            std::memcpy(EncRecord::Planes(rec), r.value.data(), r.value.size());
            item.Advance();
        }
        // The slot after the last record gets a header without the valid bit, so it does not read
        // as one more record.
        EncRecord::SetHeader(store.Current(), 0);
        saf.Run();
    }
    Series Finish()
    {
        // The flush has to come before decoding, so that level-0 changes too few to fill a block
        // are in the sink as well.
        saf.FlushAll();
        Series s;
        const std::string e = sink.Decode({{info.id, info.width}}, &s);
        EXPECT_EQ(e, "");
        return s;
    }
    size_t BlocksAt(uint8_t level) const
    {
        size_t n = 0;
        for (const CapturedBlock& b : sink.blocks)
            n += b.level == level;
        return n;
    }

    // Members are built in this order: the item takes info, and saf takes the addresses of the
    // sink and the item, so these must be declared before it.
    EncSignalInfo info;
    CaptureSink sink;
    SignalsPoolItem item;
    StoreAndFold saf;
};

std::vector<uint8_t> Le(uint64_t v, uint32_t bytes)
{
    std::vector<uint8_t> out(bytes);
    // Bytes past the eighth become zero, because shifting a 64-bit value by 64 or more is
    // undefined.
    for (uint32_t i = 0; i < bytes; ++i)
        out[i] = i < 8 ? uint8_t(v >> (8 * i)) : 0;
    return out;
}

enum class Pattern
{
    Toggle,
    Sparse,
    Counter,
    SmallRange
};

// Value changes of one signal over n samples.
std::vector<Rec> MakeChanges(Pattern p, uint32_t width, uint64_t n, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    const uint32_t wb = (width + 7) / 8;
    // A shift by 64 is undefined too, so widths from 64 up take the all-ones mask.
    const uint64_t mask = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    std::vector<Rec> out;
    uint64_t v = 0;
    for (uint64_t s = 0; s < n; ++s) {
        uint64_t nv = v;
        switch (p) {
        case Pattern::Toggle:
            nv = s & 1;
            break;
        case Pattern::Sparse:
            // About one sample in seven draws a new value, which can equal the old one and then
            // adds no record.
            nv = rng() % 7 == 0 ? rng() & mask : v;
            break;
        case Pattern::Counter:
            // Holds a value for three samples; with 16 bits, 900000 samples count up to 299999 and
            // wrap past 65535 on the way.
            nv = (s / 3) & mask;
            break;
        case Pattern::SmallRange:
            nv = rng() % 5 == 0 ? (rng() % 4) & mask : v;
            break;
        }
        // Sample 0 is recorded even when its value is 0, the start value of v, because a series
        // must begin with a value at its first sample.
        if (s == 0 || nv != v) {
            std::vector<uint8_t> bytes = Le(nv, wb);
            // Le leaves the bytes above the eighth zero, so the top byte is filled from the low
            // bits of nv, cut to the bits in use. For 70 bits that is byte 8 with the mask 0xFF >>
            // 2 = 0x3F.
            if (wb > 8)
                bytes[wb - 1] = uint8_t(nv & (0xFF >> (8 - (width % 8 ? width % 8 : 8))));
            out.push_back(Rec{s, bytes});
        }
        v = nv;
    }
    return out;
}

} // namespace

struct FoldCase
{
    Pattern pattern;
    uint32_t width;
    uint64_t samples;
};

class EncFoldConsistency : public ::testing::TestWithParam<FoldCase>
{
};

TEST_P(EncFoldConsistency, EveryFoldedRecordIsTheReductionOfItsSpan)
{
    const FoldCase c = GetParam();
    const std::vector<Rec> changes = MakeChanges(c.pattern, c.width, c.samples, 11 + c.width);
    FoldRun run(c.width);
    std::mt19937 rng(5);
    size_t i = 0;
    while (i < changes.size()) {
        // Batches hold 1 to 90000 changes, so they end at places unrelated to the 65536 changes of
        // a level-0 block.
        const size_t n = std::min<size_t>(changes.size() - i, 1 + rng() % 90000);
        std::vector<Rec> batch(changes.begin() + long(i), changes.begin() + long(i + n));
        // Half of the batches begin with the value the previous one ended
        // with, at a later sample inside its span.
        if (i > 0 && rng() % 2 && changes[i].sample > changes[i - 1].sample + 1)
            batch.insert(batch.begin(), Rec{changes[i].sample - 1, changes[i - 1].value});
        run.Batch(batch);
        i += n;
    }
    const Series s = run.Finish();
    // Level 0 must equal the input without the inserted repeats: for changes at 10 and 14, a
    // repeat may arrive at 13 and must leave no record.
    EXPECT_EQ(s.at({7, 0}), changes);
    EXPECT_EQ(CheckFolds(s, {{7, c.width}}, c.samples), "");
    // Toggle with 600000 changes and Counter with 300000 pass this bound of 196608.
    if (changes.size() > 3 * 65536) {
        EXPECT_GT(run.BlocksAt(2), 0u) << "a long busy signal folds beyond level 1";
    }
}

// Width 1 uses the one-byte fold, widths 3, 9 and 70 leave a partly used top byte, and 70 does not
// fit into 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Patterns, EncFoldConsistency,
    ::testing::Values(FoldCase{Pattern::Toggle, 1, 600000}, FoldCase{Pattern::Sparse, 1, 400000},
                      FoldCase{Pattern::Sparse, 9, 400000}, FoldCase{Pattern::Counter, 16, 900000},
                      FoldCase{Pattern::SmallRange, 3, 300000}, FoldCase{Pattern::Sparse, 70, 200000}));

TEST(EncFold, ConstantSignalHasOneRawRecordAndNoFoldedBlocks)
{
    FoldRun run(8);
    const std::vector<uint8_t> v{0x5A};
    run.Batch({Rec{0, v}});
    // Later batches hold only the repeat that a new sample buffer brings.
    run.Batch({Rec{65536, v}});
    run.Batch({Rec{131072, v}});
    const Series s = run.Finish();
    // Decode makes one key for each signal and level it meets, so a size of 1 means that no folded
    // level wrote a block.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.at({7, 0}), (std::vector<Rec>{Rec{0, v}}));
}

TEST(EncFold, ToggleEverySampleGivesToggledLevelOneValuesOfSixteenSamples)
{
    FoldRun run(1);
    const std::vector<Rec> changes = MakeChanges(Pattern::Toggle, 1, 65536, 1);
    run.Batch(changes);
    // One level-0 block of 65536 changes is 4096 level-1 values: written at once.
    ASSERT_EQ(run.BlocksAt(1), 1u);
    const Series s = run.Finish();
    const std::vector<Rec>& l1 = s.at({7, 1});
    ASSERT_EQ(l1.size(), 4096u);
    for (size_t i = 0; i < l1.size(); ++i) {
        // Changes fall on every sample, so record i covers samples 16i to 16i + 15, from an even
        // sample with value 0 to an odd one with value 1.
        EXPECT_EQ(l1[i].sample, 16 * i);
        EXPECT_EQ(l1[i].value[0], 0x4 | 0x2) << "first 0, last 1, toggled";
    }
}

TEST(EncFold, LevelThatNeverReachedABlockWritesNothingAtTheFlush)
{
    FoldRun run(1);
    run.Batch(MakeChanges(Pattern::Toggle, 1, 1000, 1)); // 63 level-1 values only
    const Series s = run.Finish();
    // The key is missing rather than empty, because Decode adds it with the first block of a
    // level.
    EXPECT_EQ(s.count({7, 1}), 0u);
    EXPECT_EQ(s.at({7, 0}).size(), 1000u);
}

TEST(EncFold, BusPlanesCompareAsUnsignedNumbers)
{
    FoldRun run(16);
    std::vector<Rec> changes;
    // As bytes these are 00 01 and FF 00, so a compare that starts at the low byte would swap
    // minimum and maximum.
    for (uint64_t i = 0; i < 40000; ++i)
        changes.push_back(Rec{i, Le(i % 2 ? 0x0100 : 0x00FF, 2)});
    run.Batch(changes);
    const Series s = run.Finish();
    const std::vector<Rec>& l1 = s.at({7, 1});
    ASSERT_FALSE(l1.empty());
    // first, last, minimum, maximum
    EXPECT_EQ(l1[0].value, (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x01}));
}

TEST(EncBlockVarInt, MatchesTheFileFormatCodecAtEveryBoundary)
{
    std::vector<uint64_t> values{0, 1, 15, 16, 255, 256, 4095, 4096, 65535, 65536};
    for (int bits = 17; bits <= 60; ++bits) {
        // For each bit length this adds the largest number, the smallest and one a little above
        // it: for 17 bits 131071, 65536 and 65539.
        values.push_back((uint64_t(1) << bits) - 1);
        values.push_back(uint64_t(1) << (bits - 1));
        values.push_back((uint64_t(1) << (bits - 1)) + 3);
    }
    for (uint64_t v : values) {
        uint8_t mine[9] = {}, theirs[9] = {};
        const uint32_t n = LevelBlockEncoder::PutVarInt(mine, v);
        const int m = VarInt::Encode(v, 8, theirs);
        // The lengths must agree before the bytes are compared, as n bounds that compare.
        ASSERT_EQ(int(n), m) << v;
        EXPECT_EQ(std::memcmp(mine, theirs, n), 0) << v;
    }
}
