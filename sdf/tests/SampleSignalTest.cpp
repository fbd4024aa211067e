/*
 * Checks in-memory pieces used in writing, without touching a file: a signal's bit arithmetic and
 * member list, the map that keeps signals by id, the close switches and the buffers for encoded
 * values and index entries. The cases share no state. Values enter a buffer by reserving room,
 * copying to the cursor and advancing, with the value count kept apart from the byte count.
 */
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfBlockRecord.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/internal/EncodedSignalBuffer.h"
#include "sdf/format/internal/SignalIndices.h"

#include "SdfTestFiles.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SampleSignal, WidthOffsetsAndMembers)
{
    SampleSignal s;
    EXPECT_EQ(s.getKind(), Sdf::KindSingleBit);
    EXPECT_EQ(s.getId(), 0u);
    EXPECT_EQ(s.getRelatedId(), 0u);
    // Bit 13 is 1 * 8 + 5, hence byte 1, bit 5. A width of 9 bits rounds up to 2 bytes.
    s.SetBitOffset(13);
    EXPECT_EQ(s.ByteOffset(), 1u);
    EXPECT_EQ(s.BitInByte(), 5u);
    s.SetWidth(9);
    EXPECT_EQ(s.WidthInBytes(), 2u);
    for (uint32_t id = 1; id <= 300; ++id)
        s.AddMemberId(id * 3);
    const SampleSignal copy = s;
    const QVector<uint32_t> members = copy.MemberIds();
    ASSERT_EQ(members.size(), 300);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(members[i], uint32_t(i + 1) * 3);
}

TEST(SampleSignal, MapNumbersAndReplaces)
{
    SampleSignalMap map;
    EXPECT_EQ(map.NextId(), 1u);
    // Inserted from 5 down to 1, so the ascending walk at the end shows order by id, not by
    // insertion.
    for (uint32_t id = 5; id >= 1; --id)
        map.Insert(MakeSignal(id, QString("s%1").arg(id), 1));
    EXPECT_EQ(map.NextId(), 6u);
    map.Insert(MakeSignal(3, "again", 4));
    EXPECT_EQ(map.Count(), 5u);
    EXPECT_EQ(map.Find(3)->getName(), "again");
    EXPECT_EQ(map.Find(9), nullptr);
    uint32_t expected = 1;
    for (const auto& entry : map)
        EXPECT_EQ(entry.second->getId(), expected++);
}

TEST(SampleSignal, CloseOptions)
{
    SdfCloseOptions options;
    // Set to non-default values first, so that a reset that skips a field shows.
    options.SetLinkPosition(77);
    options.SetIndexLink(true);
    options.SetDefaults();
    EXPECT_TRUE(options.header && options.index && options.info && options.timestamps);
    EXPECT_FALSE(options.indexLink);
    options.Clear();
    EXPECT_FALSE(options.header || options.index || options.info || options.timestamps || options.indexLink);
    EXPECT_EQ(options.linkPosition, 0u);
}

TEST(SampleSignal, BuffersGrowAndKeepTheirBytes)
{
    const SampleSignal bus = MakeSignal(1, "b", 16);
    EncodedSignalBuffer buffer(bus);
    // 1024 x 2 bytes at first: write well past that.
    for (int i = 0; i < 5000; ++i) {
        // Room first, then the cursor: growing may move the storage, so a cursor taken before
        // Reserve could be stale.
        buffer.Reserve(2);
        const uint16_t v = uint16_t(i);
        std::memcpy(buffer.Cursor(), &v, 2);
        buffer.Advance(2);
        buffer.CountValue();
    }
    ASSERT_EQ(buffer.Size(), 10000u);
    EXPECT_EQ(buffer.ValueCount(), 5000u);
    uint16_t last = 0;
    std::memcpy(&last, buffer.Data() + 9998, 2);
    EXPECT_EQ(last, 4999);
    buffer.Rewind();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.ValueCount(), 0u);

    SignalIndices indices(MakeSignal(300, "x", 1), 16);
    SdfBlockRecord block;
    block.fileOffset = 1024;
    block.size = 4;
    block.firstSample = 0;
    block.count = 2;
    EXPECT_TRUE(indices.AddEntry(block));
    // An offset of 2^60 is refused and leaves no trace: the body still holds just the first
    // entry's 1024, 4, 0 and 2.
    block.fileOffset = uint64_t(1) << 60;
    EXPECT_FALSE(indices.AddEntry(block));
    int len = 0;
    const uint8_t* header = indices.Header(&len);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(header), len).toHex(' '),
              Hex("31 2C 20 10 14").toHex(' '));
    size_t size = 0;
    const uint8_t* body = indices.Body(&size);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(body), int(size)).toHex(' '),
              Hex("34 00 14 10 12").toHex(' '));
}

} // namespace
