/*
 * Measures how the decoder's cache of decoded blocks grows, shrinks and refills. The fixture
 * writes two one-bit signals of 16 large blocks each through SdfWriter and opens the result, so
 * its tests start with a ready decoder. ValueAt picks a position and Next walks on from there,
 * loading blocks as needed, while the cached byte and block counts show what was kept. The last
 * test assembles its file by hand, because its entries all share one block.
 */
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalValue.h"
#include "sdf/format/VarInt.h"

#include "SdfTestFiles.h"

#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kRecords = 65536;
constexpr int kBlocksPerSignal = 16;

// A one-bit block of kRecords records, one per sample, alternating values.
QByteArray BigBlock()
{
    QByteArray bytes;
    bytes.reserve(int(kRecords) * 4);
    for (uint32_t i = 0; i < kRecords; ++i) {
        uint8_t delta[9];
        // The stored number is the distance from the block's first sample, not from the previous
        // record, so the same bytes serve for each block of both signals.
        const int n = VarInt::Encode(i, 8, delta);
        bytes.append(reinterpret_cast<const char*>(delta), n);
        bytes.append(char(i & 1));
    }
    return bytes;
}

class SdfDecoderCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_name = m_dir.filePath("big.sdf");
        SampleSignalMap map;
        map.Insert(MakeSignal(1, "x", 1));
        map.Insert(MakeSignal(2, "y", 1));
        const QByteArray block = BigBlock();
        std::vector<TestBlock> blocks;
        for (uint32_t id = 1; id <= 2; ++id) {
            for (int b = 0; b < kBlocksPerSignal; ++b)
                blocks.push_back({id, 0, uint64_t(b) * kRecords, kRecords, block});
        }
        SdfInfoRecord info{uint64_t(kBlocksPerSignal) * kRecords, 1, 0};
        SdfWriter writer;
        // The writer is given the addresses of the map and the info record, so both must live
        // until Close.
        writer.SetSignalMap(&map);
        writer.SetFileName(m_name);
        writer.SetInfo(&info);
        ASSERT_EQ(writer.Open(false), 0);
        ASSERT_EQ(AppendBlocks(writer, map, blocks), 0);
        SdfCloseOptions options;
        options.SetDefaults();
        ASSERT_EQ(writer.Close(options), 0);
        ASSERT_EQ(m_decoder.Open(SdfFileLocal(m_name)), 0);
    }

    QTemporaryDir m_dir;
    QString m_name;
    SignalDataBaseDecoder m_decoder;
};

TEST_F(SdfDecoderCacheTest, EvictsBelowTheLowMarkKeepingCurrentBlocks)
{
    // While the lock is on, loads may push the cache past its high mark without evicting.
    m_decoder.SetCacheLock(true);
    // Indexed by signal id, so slot 0 stays unused.
    SignalValue* current[3] = {};
    for (int b = 0; b < kBlocksPerSignal; ++b) {
        for (uint32_t id = 1; id <= 2; ++id) {
            current[id] = m_decoder.ValueAt({id, uint64_t(b) * kRecords + 7, 0, false});
            ASSERT_NE(current[id], nullptr);
        }
    }
    // 32 blocks of 65536 records of 9 bytes: 18 MiB, nothing evicted.
    EXPECT_EQ(m_decoder.CachedBlocks(), 2 * kBlocksPerSignal);
    EXPECT_GE(m_decoder.CachedBytes(), SignalDataBaseDecoder::CacheHighMark);

    // Releasing the lock evicts at once: no load happens between this call and the checks.
    m_decoder.SetCacheLock(false);
    EXPECT_LE(m_decoder.CachedBytes(), SignalDataBaseDecoder::CacheLowMark);
    EXPECT_GT(m_decoder.CachedBlocks(), 2);
    EXPECT_LT(m_decoder.CachedBlocks(), 2 * kBlocksPerSignal);

    // The last block of each signal is still current: its value reads, and
    // walking on from it needs no load.
    const int blocks = m_decoder.CachedBlocks();
    const uint64_t last = uint64_t(kBlocksPerSignal - 1) * kRecords;
    EXPECT_EQ(current[1]->Sample(), last + 7);
    EXPECT_EQ(current[2]->Sample(), last + 7);
    SignalValue* v = m_decoder.Next();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Sample(), last + 8);
    // Values alternate with the offset in the block: offset 8 is even and reads 0, offset 3
    // further down is odd and reads 1.
    EXPECT_EQ(v->Text(0, SignalValue::Binary), "0");
    EXPECT_EQ(m_decoder.CachedBlocks(), blocks);

    // An evicted block loads again on demand.
    v = m_decoder.ValueAt({1, 3, 0, false});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Sample(), 3u);
    EXPECT_EQ(v->Text(0, SignalValue::Binary), "1");
}

TEST_F(SdfDecoderCacheTest, SweepCrossesBlocksAndLimitStopsIt)
{
    SignalValue* v = m_decoder.ValueAt({2, kRecords - 2, 0, false});
    ASSERT_NE(v, nullptr);
    uint64_t expected = kRecords - 2;
    int seen = 0;
    // The limit is inclusive: samples 65534 to 65539 are six records, the last four of them in the
    // second block.
    for (; v; v = m_decoder.Next(int64_t(kRecords) + 3), ++expected, ++seen)
        ASSERT_EQ(v->Sample(), expected);
    EXPECT_EQ(seen, 6);
    // The record above the limit was not taken: a wider limit goes on there.
    v = m_decoder.Next();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Sample(), uint64_t(kRecords) + 4);
}

// Forty entries that all name the same 1 MiB block of 512-bit values (about
// 1.1 MiB decoded each): a sweep must not keep forty decoded copies until the
// 129th load comes round.
TEST(SdfDecoderCache, EntriesNamingOneLargeBlockStayBounded)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("same.sdf");
    const uint32_t valueSize = 64;
    // A record takes 1 + 64 = 65 bytes, so 1048576 / 65 gives 16131 whole records.
    const uint32_t records = 1048576 / (1 + valueSize);
    const int entries = 40;
    const QByteArray block = (Hex("10") + QByteArray(int(valueSize), '\0')).repeated(int(records));
    auto varInt = [](uint64_t v, int width) {
        uint8_t b[9];
        // Encode runs while the arguments are evaluated, so b is filled before the QByteArray
        // constructor copies from it.
        return QByteArray(reinterpret_cast<const char*>(b), VarInt::Encode(v, width, b));
    };
    QByteArray list = varInt(1, 4) + varInt(0, 1) + varInt(4 * entries, 8);
    // Four numbers per entry: offset, size, first sample and record count. Only the first sample
    // changes, moving on by one block's records, so the entries follow each other in time while
    // sharing the same bytes.
    for (int e = 0; e < entries; ++e)
        list += varInt(1024, 8) + varInt(uint32_t(block.size()), 4) + varInt(uint64_t(e) * records, 8) +
                varInt(records, 4);
    const QByteArray items = Hex("01 11 11 12 32 00 11 78 02") + list + Hex("00");
    const QByteArray section = Hex("03") + varInt(uint32_t(items.size()), 4) + items;
    const uint64_t index = 1024 + uint64_t(block.size());
    QByteArray bytes = Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 02 01 00 01 01 03") +
                       varInt(index, 8) + Hex("04") + varInt(index + uint64_t(section.size()), 8) + Hex("00");
    // Pads the header area so that the block lands at offset 1024, where the entries point.
    bytes.append(QByteArray(1024 - bytes.size(), '\0'));
    bytes += block + section + Hex("01 1A 02 11 03 10 00 10");
    ASSERT_TRUE(WriteAll(name, bytes));

    SignalDataBaseDecoder decoder;
    ASSERT_EQ(decoder.Open(SdfFileLocal(name)), 0);
    SignalValue* v = decoder.ValueAt({1, 0, 0, false});
    uint64_t most = 0;
    int blocks = 0;
    for (uint64_t n = 0; v; v = decoder.Next(), ++n) {
        // A multiple of records means the walk has just entered the next entry's block, the moment
        // at which the cache has grown.
        if (n % records == 0) {
            most = std::max(most, decoder.CachedBytes());
            ++blocks;
        }
    }
    EXPECT_EQ(blocks, entries);
    // Allows twice the high mark plus one decoded block, at 8 bytes of sample number and 64 bytes
    // of value per record.
    EXPECT_LE(most, 2 * SignalDataBaseDecoder::CacheHighMark + uint64_t(records) * (8 + valueSize));
}

} // namespace
