/*
 * Checks how rows of packed signal bits become change records for each signal, and how such a list
 * is copied into a pool item. SplitFixture copies the rows into a sample buffer and splits them,
 * and ListRecords turns a resulting list into plain records. The expected records come from
 * ExpectedChanges, which extracts the bits byte by byte on its own, or are written out by hand.
 * The dispatch tests need no buffer: they fill a signal list directly and call the copy step.
 */
#include "EncTestSupport.h"

#include "sdf/encoder/internal/AllSignalsDispatchThread.h"
#include "sdf/encoder/internal/AllSignalsList.h"
#include "sdf/encoder/internal/SamplesBuffer.h"
#include "sdf/encoder/internal/SignalsPool.h"
#include "sdf/encoder/internal/SplitSamplesThread.h"

#include <gtest/gtest.h>

using namespace enctest;

namespace {

std::vector<Rec> ListRecords(SignalList& l)
{
    std::vector<Rec> out;
    // The count is read before the rewind, and the walk below uses the list's own cursor, so a
    // call moves it.
    const uint32_t n = l.Store().Count();
    uint8_t* rec = l.Rewind();
    for (uint32_t i = 0; i < n && EncRecord::Valid(rec); ++i) {
        out.push_back(Rec{
            EncRecord::Sample(rec),
            std::vector<uint8_t>(EncRecord::Planes(rec), EncRecord::Planes(rec) + l.Signal().widthBytes)});
        rec = l.Advance();
    }
    return out;
}

// The constructor does the complete split, so a test just reads the records from list. The numbers
// argument is used for stamped rows and must then hold one entry per row.
struct SplitFixture
{
    SplitFixture(std::vector<EncSignalInfo> sigs, uint32_t rowWidth, const std::vector<uint8_t>& rows,
                 uint64_t first, bool stamped, const std::vector<uint64_t>& numbers = {})
        : list(sigs, false)
    {
        const uint64_t count = rows.size() / rowWidth;
        if (stamped)
            buffer = std::make_unique<SamplesWithTimestampBuffer>(rowWidth, uint32_t(count));
        else
            buffer = std::make_unique<SamplesBuffer>(rowWidth, uint32_t(count));
        buffer->firstSample = first;
        buffer->ResetCursors();
        for (uint64_t r = 0; r < count; ++r) {
            std::memcpy(buffer->writeCursor, rows.data() + r * rowWidth, rowWidth);
            // The sample number takes the 8 bytes right after the row's data, so the step to the
            // next row is rowSize and not rowWidth.
            if (stamped)
                std::memcpy(buffer->writeCursor + rowWidth, &numbers[r], 8);
            buffer->writeCursor += buffer->rowSize;
        }
        list.Reset();
        split.Setup(buffer.get(), 0, &list, 0);
        split.Split();
    }
    // split is given pointers to the buffer and the list, so it is declared after them and
    // destroyed first.
    std::unique_ptr<SamplesBuffer> buffer;
    AllSignalsList list;
    SplitSamples split;
};

} // namespace

TEST(EncSplit, RecordsExactlyTheRowsWhereTheSignalsBitsChange)
{
    struct Case
    {
        const char* what;
        uint32_t width, offset;
    };
    // Offsets count bits from the start of the row, and a column holds 64 of them. In the 20-byte
    // rows, 4 bits at offset 62 are bits 62 to 65 and cross into column 1; 70 bits at offset 60
    // end at bit 129 and touch columns 0, 1 and 2.
    struct Layout
    {
        uint32_t rowWidth;
        std::vector<Case> cases;
    };
    // Short rows (one partly used 8-byte column), and rows of several columns
    // where a signal may sit inside one column or straddle two of them.
    const Layout layouts[] = {
        {5,
         {{"4 bits at offset 6 span two bytes", 4, 6},
          {"8 bits aligned", 8, 0},
          {"16 bits aligned", 16, 0},
          {"one bit at the row's last bit", 1, 39},
          {"33 bits unaligned", 33, 5},
          {"wide, over many words", 35, 3}}},
        {20,
         {{"4 bits straddling columns 0 and 1", 4, 62},
          {"8 bits at the start of column 1", 8, 64},
          {"12 bits in the partly used last column", 12, 146},
          {"one bit at the row's last bit", 1, 159},
          {"33 bits straddling columns 0 and 1", 33, 40},
          {"70 bits over three columns", 70, 60}}},
    };
    for (const Layout& layout : layouts) {
        const uint32_t rowWidth = layout.rowWidth;
        const std::vector<Case>& cases = layout.cases;
        std::mt19937 rng(3);
        // Rows that mostly repeat, with single-bit changes anywhere in the
        // row, so changes of neighbouring bits must not show.
        std::vector<uint8_t> rows(rowWidth * 3000);
        // Row 0 stays zero. A later row copies the one before it, and about one in three then
        // flips a single random bit.
        for (size_t r = 1; r < 3000; ++r) {
            std::memcpy(&rows[r * rowWidth], &rows[(r - 1) * rowWidth], rowWidth);
            if (rng() % 3 == 0) {
                const uint32_t bit = rng() % (rowWidth * 8);
                rows[r * rowWidth + bit / 8] ^= uint8_t(1u << (bit % 8));
            }
        }
        std::vector<EncSignalInfo> sigs;
        // Ids start at 1, but At below takes the position in the list, which starts at 0.
        for (uint32_t i = 0; i < cases.size(); ++i)
            sigs.push_back(EncSignalInfo::Make(i + 1, cases[i].width, cases[i].offset));
        SplitFixture f(sigs, rowWidth, rows, 1000, false);
        for (uint32_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].what);
            std::vector<Rec> want = ExpectedChanges(rows, rowWidth, 3000, cases[i].offset, cases[i].width);
            // ExpectedChanges numbers the rows from 0, while the buffer's first row is sample
            // 1000, so a change in row 5 is due at 1005.
            for (Rec& r : want)
                r.sample += 1000;
            EXPECT_TRUE(ListRecords(*f.list.At(i)) == want);
        }
    }
}

TEST(EncSplit, ValueTransitionsThatAByteCompareMustSee)
{
    // 0x02 -> 0x04 on an aligned byte; the top bit alone of a 16-bit bus.
    const std::vector<uint8_t> rows{0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0x80};
    // The three rows are 02 00 00, 04 00 00 and 04 00 80. Signal 1 reads 02, 04, 04 and changes
    // once; signal 2 takes bytes 1 and 2 and changes in row 2, where just bit 15 is set.
    SplitFixture f({EncSignalInfo::Make(1, 8, 0), EncSignalInfo::Make(2, 16, 8)}, 3, rows, 0, false);
    EXPECT_EQ(ListRecords(*f.list.At(0)).size(), 2u);
    EXPECT_TRUE(ListRecords(*f.list.At(1)) == (std::vector<Rec>{Rec{0, {0x00, 0x00}}, Rec{2, {0x00, 0x80}}}));
}

TEST(EncSplit, ConstantSignalGivesOneRecordAtTheBuffersFirstRow)
{
    const std::vector<uint8_t> rows(2 * 65536, 0x33);
    // A row reads 0x3333; shifted right by 2 and cut to 12 bits this is 0xCCC, stored low byte
    // first as CC 0C.
    SplitFixture f({EncSignalInfo::Make(1, 12, 2)}, 2, rows, 65536 * 3, false);
    EXPECT_TRUE(ListRecords(*f.list.At(0)) == (std::vector<Rec>{Rec{65536 * 3, {0xCC, 0x0C}}}));
}

TEST(EncSplit, TimestampedRowsCarryTheirOwnSampleNumbers)
{
    const std::vector<uint8_t> rows{1, 1, 2, 3};
    const std::vector<uint64_t> numbers{10, 20, 35, 36};
    SplitFixture f({EncSignalInfo::Make(1, 2, 0)}, 1, rows, 0, true, numbers);
    // The row stamped 20 repeats the value 1 and gives no record; the others keep their stamps,
    // whatever the gaps between them.
    EXPECT_TRUE(ListRecords(*f.list.At(0)) == (std::vector<Rec>{Rec{10, {1}}, Rec{35, {2}}, Rec{36, {3}}}));
}

TEST(EncDispatch, RepeatOfTheLastValueIsNotCopiedTwice)
{
    SignalList src(EncSignalInfo::Make(1, 8, 0), false);
    SignalsPoolItem item(EncSignalInfo::Make(1, 8, 0));
    item.Clear();
    auto fill = [&](std::vector<Rec> recs) {
        src.Clear();
        for (const Rec& r : recs) {
            EncRecord::SetHeader(src.Store().Current(), r.sample | EncRecord::kValidBit);
            EncRecord::Planes(src.Store().Current())[0] = r.value[0];
            src.Advance();
        }
        // Ends the list: the slot after the last record carries no valid bit.
        EncRecord::SetHeader(src.Store().Current(), 0);
    };
    fill({{0, {5}}, {3, {6}}});
    AllSignalsDispatchWorker::CopySignal(src, item);
    fill({{65536, {6}}, {65540, {7}}}); // a new buffer starts with the same value
    // The item is not cleared between the copies, so it still ends with 6: the 6 at 65536 is
    // dropped and the 7 at 65540 is appended.
    AllSignalsDispatchWorker::CopySignal(src, item);
    EXPECT_TRUE(ListRecords(item) == (std::vector<Rec>{{0, {5}}, {3, {6}}, {65540, {7}}}));
}

TEST(EncDispatch, BatchSizeFollowsSignalsPerThreadWithinOneTo64)
{
    // The expected sizes fit signals divided by threads, rounded down and held within the limits:
    // 10 / 16 gives 0 and becomes 1, 10000 / 8 = 1250 becomes 64, and 100 / 8 = 12.5 becomes 12.
    EXPECT_EQ(AllSignalsDispatchThreadWorker::BatchSize(10, 16), 1);
    EXPECT_EQ(AllSignalsDispatchThreadWorker::BatchSize(10000, 8), 64);
    EXPECT_EQ(AllSignalsDispatchThreadWorker::BatchSize(3, 8), 1);
    EXPECT_EQ(AllSignalsDispatchThreadWorker::BatchSize(100, 8), 12);
}
