/*
 * Checks the decoding of 32-byte timing records and the timestamp section written from them. One
 * table drives both halves: each record is first decoded alone, then all are written to a file
 * that the reader opens, reads, closes and writes out as a section. The section bytes are what
 * prove the decoded values, since the first half checks only whether a record yields an entry.
 */
#include "sdf/format/TimestampRecordReader.h"

#include "SdfTestFiles.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Record
{
    uint8_t bytes[32] = {};
    // Returns the record itself so that a table row can chain its few non-zero bytes.
    Record& Set(int i, uint8_t v)
    {
        bytes[i] = v;
        return *this;
    }
};

TEST(TimestampRecordReader, DecodesTimingRecords)
{
    const struct
    {
        const char* what;
        Record record;
        bool entry;
        const char* section; // the entry as the timestamp section writes it
    } cases[] = {
        {"second value only", Record().Set(15, 0x20).Set(11, 7), false, ""},
        {"neither value", Record().Set(4, 9), false, ""},
        {"first valid, second invalid", Record().Set(15, 0x60).Set(4, 0x05).Set(13, 0x80).Set(11, 0x33), true,
         "0D 15"},
        {"narrow first value keeps 22 bits",
         Record().Set(15, 0x40).Set(4, 0xFF).Set(5, 0xFF).Set(6, 0xFF).Set(7, 0x12).Set(10, 0x3F), true,
         "01 60 3F FF FF"},
        {"wide first value keeps 54 bits",
         Record().Set(15, 0x40).Set(4, 0x01).Set(9, 0x02).Set(10, 0x40 | 0x3F), true,
         "01 E0 3F 02 00 00 00 00 01"},
        {"first invalid", Record().Set(15, 0x40).Set(10, 0x80 | 0x40).Set(4, 0x11), true, "03"},
        {"both valid, second 22 bits",
         Record().Set(15, 0x60).Set(4, 0x02).Set(11, 0x01).Set(12, 0x02).Set(13, 0x7F), true,
         "05 12 60 3F 02 01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TimestampEntry entry;
        EXPECT_EQ(TimestampRecordReader::DecodeRecord(c.record.bytes, &entry), c.entry);
    }

    QTemporaryDir dir;
    QByteArray file;
    QByteArray expected;
    int entries = 0;
    for (const auto& c : cases) {
        file.append(reinterpret_cast<const char*>(c.record.bytes), 32);
        expected.append(Hex(c.section));
        entries += c.entry ? 1 : 0;
    }
    // One byte short of a record. Its byte 15 would carry the same flags as a record with both
    // values, so decoding it would add an entry and break the count below.
    file.append(QByteArray(31, '\x60')); // a cut-off record at the end
    ASSERT_TRUE(WriteAll(dir.filePath("t.rawt"), file));

    TimestampRecordReader reader;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // The call must also write nothing, because the same buffer is compared as a whole at the end.
    EXPECT_EQ(reader.WriteSection(&out), -1); // ReadRecords never ran
    int64_t size = 0;
    ASSERT_EQ(reader.Open(dir.filePath("t.rawt"), &size), 0);
    EXPECT_EQ(size, file.size());
    EXPECT_EQ(reader.ReadRecords().size(), entries);
    // The entries outlast the file: the section is written after Close.
    reader.Close();
    ASSERT_EQ(reader.WriteSection(&out), 0);
    // 15 is the VarInt form of 5, the number of table rows that yield an entry; it changes when
    // such a row is added.
    EXPECT_EQ(out.data().toHex(' '), (Hex("15") + expected).toHex(' '));
    EXPECT_EQ(reader.Open(dir.filePath("missing.rawt"), &size), -1);
}

} // namespace
