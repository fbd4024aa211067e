/*
 * Checks how SignalDataBaseDecoder opens a file and looks values up in it. The input is the golden
 * byte image with a few bytes exchanged, or a file made by SdfWriter. ValueAt sets a position on a
 * signal and Next walks on from there, so the order of these calls matters in the checks. Offsets
 * used here follow the golden layout: header at 0, blocks at 1024, index section at 1028, info
 * section at 1048.
 */
#include "sdf/format/FileReader.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/SignalValue.h"

#include "SdfTestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SdfReaderTest : public ::testing::Test
{
protected:
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    // Writes to the same t.sdf and opens it with the fixture's decoder, so a later call in a test
    // replaces both the file and what the decoder had open. A failed write is reported by itself,
    // apart from the returned open code.
    int OpenBytes(const QByteArray& bytes)
    {
        const QString name = Path("t.sdf");
        EXPECT_TRUE(WriteAll(name, bytes));
        return m_decoder.Open(SdfFileLocal(name));
    }

    // The golden file with its bytes from offset replaced.
    static QByteArray Golden(int offset = 0, const QByteArray& replacement = QByteArray())
    {
        // The replaced span is as long as the replacement, so no later offset moves while it fits
        // in the file. With the default arguments the bytes come back unchanged.
        QByteArray bytes = GoldenFile();
        bytes.replace(offset, replacement.size(), replacement);
        return bytes;
    }

    // The golden file up to its info section, followed by the given info bytes. The index section
    // ends at 1047 and the header's info item points at 1048, so the new bytes start where the
    // decoder looks for them.
    static QByteArray WithInfo(const char* info)
    {
        QByteArray bytes = GoldenFile().left(1048);
        bytes.append(Hex(info));
        return bytes;
    }

    // Declared before the decoder so that it is destroyed after it, once the decoder no longer
    // needs the files.
    QTemporaryDir m_dir;
    SignalDataBaseDecoder m_decoder;
};

TEST_F(SdfReaderTest, OpensTheWrittenFileAndReadsItsValues)
{
    ASSERT_EQ(WriteGoldenFile(Path("a.sdf"), Path("a.rawt")), 0);
    ASSERT_EQ(m_decoder.Open(SdfFileLocal(Path("a.sdf"))), 0);
    EXPECT_EQ(m_decoder.Info().rowCount, 10u);
    EXPECT_EQ(m_decoder.Info().captureCount, 1u);
    EXPECT_EQ(m_decoder.Info().triggerPosition, 0u);
    EXPECT_EQ(m_decoder.HeaderEnd(), 29u);
    EXPECT_EQ(m_decoder.LastSignalId(), 1);
    EXPECT_EQ(m_decoder.HighestLevel(1), 0);
    const SignalDefinition* a = m_decoder.FindSignal(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "a");
    EXPECT_EQ(a->width, 1u);
    EXPECT_EQ(a->kind, Sdf::KindSingleBit);
    EXPECT_TRUE(m_decoder.AllDefined({1}));
    EXPECT_FALSE(m_decoder.AllDefined({1, 2}));

    // The records lie at samples 0 and 5. A sample between or after them takes the last record at
    // or before it: 4 gives record 0, 1000 gives record 5.
    const struct
    {
        uint64_t sample;
        uint64_t recordSample;
        const char* value;
    } cases[] = {{0, 0, "0"}, {4, 0, "0"}, {5, 5, "1"}, {9, 5, "1"}, {1000, 5, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        SignalValue* v = m_decoder.ValueAt({1, c.sample, 0, false});
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Sample(), c.recordSample);
        EXPECT_EQ(v->Text(0, SignalValue::Binary), c.value);
    }

    SignalValue* v = m_decoder.ValueAt({1, 0, 0, false});
    ASSERT_NE(v, nullptr);
    // A limit below the next record gives nothing and leaves the position alone, which is why the
    // plain Next after it still returns record 5.
    EXPECT_EQ(m_decoder.Next(4), nullptr); // record 5 is above the limit
    v = m_decoder.Next();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Sample(), 5u);
    EXPECT_EQ(m_decoder.Next(), nullptr);

    EXPECT_EQ(m_decoder.ValueAt({1, 0, 1, false}), nullptr); // no level-1 blocks
    // Puts the position back on record 0, so that a failed lookup which kept it would show up as
    // record 5 in the Next below.
    ASSERT_NE(m_decoder.ValueAt({1, 0, 0, false}), nullptr);
    EXPECT_EQ(m_decoder.ValueAt({7, 0, 0, false}), nullptr);
    EXPECT_EQ(m_decoder.Next(), nullptr); // not record 5 of signal 1
    // With the last field true, sample 3 gives nothing, whereas sample 4 above, with false, got
    // record 0.
    EXPECT_EQ(m_decoder.ValueAt({1, 3, 0, true}), nullptr);
    EXPECT_EQ(m_decoder.CachedBlocks(), 1);
}

TEST_F(SdfReaderTest, SampleBeforeTheFirstRecordGivesTheFirstRecord)
{
    // The golden block moved to first sample 3: records at 3 and 8.
    ASSERT_EQ(OpenBytes(Golden(1045, Hex("13"))), 0);
    // Samples 0 and 2 lie before the first record and still get it; from 3 on the usual rule
    // holds, so 7 gives 3 and 8 gives 8. The second record moved from 5 to 8 because records are
    // stored as deltas, not as absolute samples.
    const struct
    {
        uint64_t sample;
        uint64_t recordSample;
    } cases[] = {{0, 3}, {2, 3}, {3, 3}, {7, 3}, {8, 8}, {50, 8}};
    for (const auto& c : cases) {
        SignalValue* v = m_decoder.ValueAt({1, c.sample, 0, false});
        ASSERT_NE(v, nullptr) << c.sample;
        EXPECT_EQ(v->Sample(), c.recordSample) << c.sample;
    }
}

// One decoder goes through all rows, good and bad in turn, so a code must not depend on the file
// opened before. Numbers in the rows hold their count of hex digits in the upper half of the first
// byte: 34 04 is 0x404 or 1028, 20 64 is 0x64 or 100.
TEST_F(SdfReaderTest, OpenCodes)
{
    // The index item comes ahead of the uuid item here. The decoder gets past it and fails at the
    // uuid, which has two of its sixteen bytes.
    const QByteArray uuidItemFirst = Hex("03 34 04 01 38 9C");
    // The info rows compare counts: 100 rows with 100 captures are refused, 101 with 100 are
    // accepted, and a section without a row item is refused too. Cutting the file at 1049 leaves
    // the tag 01 without its value.
    const struct
    {
        const char* what;
        QByteArray bytes;
        // What Open must return: 0 is success, and -20 is the value the next test knows as
        // FileReader::ErrorIncomplete.
        int code;
    } cases[] = {
        {"complete", GoldenFile(), 0},
        {"empty", QByteArray(), -1},
        {"state byte 0x00", Golden(0, Hex("00")), -20},
        {"state byte 0x81", Golden(0, Hex("81")), -20},
        {"never closed", QByteArray(1100, '\0'), -20},
        {"other format uuid", Golden(16, Hex("E5")), -10},
        {"unknown header tag", Golden(25, Hex("07")), -6},
        {"unknown tag before any index item", Golden(17, Hex("07")), -20},
        {"timestamp item accepted", Golden(28, Hex("05 34 1F 00")), 0},
        {"uuid item cut short", uuidItemFirst, -2},
        {"version item cut short", Hex("03 34 04 02 01 00"), -3},
        {"info offset cut short", Hex("03 34 04 04 34"), -5},
        {"timestamp offset cut short", Hex("03 34 04 05 40"), -6},
        {"no index item", Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 00"), -20},
        {"no end tag", GoldenFile().left(28), -20},
        {"index beyond the file", Golden(22, Hex("03 40 7F FF 04 34 18 00")), -1},
        {"no level-0 blocks", Golden(1040, Hex("11")), -20},
        {"block list cut short", GoldenFile().left(1045), -20},
        {"rows equal captures", WithInfo("01 20 64 02 20 64 03 10 00 10"), -20},
        {"rows above captures", WithInfo("01 20 65 02 20 64 03 10 00 10"), 0},
        {"no rows", WithInfo("02 11 03 10 00 10"), -20},
        {"info value cut short", GoldenFile().left(1049), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenBytes(c.bytes), c.code);
    }
    // A name with no file behind it and no name at all give the same -1 as the empty file.
    EXPECT_EQ(m_decoder.Open(SdfFileLocal(Path("missing.sdf"))), -1);
    EXPECT_EQ(m_decoder.Open(SdfFileLocal(QString())), -1);
}

// A refused Open must leave the bytes on disk as they are and give no access to them: a lookup
// after it finds nothing.
TEST_F(SdfReaderTest, RejectedFileIsClosedAndKept)
{
    const QByteArray bytes = Golden(0, Hex("81"));
    ASSERT_EQ(OpenBytes(bytes), FileReader::ErrorIncomplete);
    EXPECT_TRUE(QFileInfo::exists(Path("t.sdf")));
    EXPECT_EQ(ReadAll(Path("t.sdf")), bytes);
    EXPECT_EQ(m_decoder.ValueAt({1, 0, 0, false}), nullptr);
}

// Two bus operations, each appending data blocks and an index section linked
// from the header; blocks of signal 1 come in out of order across sections.
TEST_F(SdfReaderTest, MergesAppendedIndexSections)
{
    const QString name = Path("a.sdf");
    ASSERT_EQ(WriteGoldenFile(name, Path("a.rawt")), 0);

    const SampleSignal one = MakeSignal(1, "a", 1);
    struct Append
    {
        SampleSignal added;
        // First sample of the extra block for signal 1. Its one record has delta 0, so this is
        // also the record's sample.
        uint64_t oneFirst;
        QByteArray oneBytes;
    };
    // The first append puts a block of signal 1 at sample 20, the second one at 12. The file order
    // is thus 0, 20, 12, and the decoder has to bring them into sample order.
    const Append appends[] = {{MakeSignal(2, "b", 1), 20, Hex("10 00")},
                              {MakeSignal(3, "c", 12), 12, Hex("10 01")}};
    for (const Append& a : appends) {
        SignalDataBaseDecoder reader;
        // Opened anew for each append because the header end moves: it is 29 before the first
        // append and 32 before the second.
        ASSERT_EQ(reader.Open(SdfFileLocal(name)), 0);
        SampleSignalMap map;
        // The map holds the added signal alone; signal 1 reaches the writer through the pointer in
        // the extra record.
        map.Insert(a.added);
        SdfWriter writer;
        writer.SetSignalMap(&map);
        writer.SetFileName(name);
        ASSERT_EQ(writer.Open(true), 0);
        // One record: delta 0, every value byte 0x01.
        const QByteArray bytes = Hex("10") + QByteArray(int(a.added.WidthInBytes()), '\x01');
        SdfBlockRecord record{reinterpret_cast<const uint8_t*>(bytes.constData()),
                              uint32_t(bytes.size()),
                              map.Find(a.added.getId()),
                              0,
                              1,
                              0,
                              0};
        ASSERT_EQ(writer.AppendBlock(&record), 0);
        SdfBlockRecord extra{
            reinterpret_cast<const uint8_t*>(a.oneBytes.constData()), 2, &one, a.oneFirst, 1, 0, 0};
        ASSERT_EQ(writer.AppendBlock(&extra), 0);
        SdfCloseOptions options;
        options.Clear();
        options.SetIndex(true);
        options.SetIndexLink(true);
        // The link record starts at the end tag, one byte before this position.
        options.SetLinkPosition(uint32_t(reader.HeaderEnd()));
        reader.Close();
        ASSERT_EQ(writer.Close(options), 0);
    }

    FileReader::Result code = FileReader::Result(m_decoder.Open(SdfFileLocal(name)));
    ASSERT_EQ(code, FileReader::Ok);
    // The first index item and the info item stay; two link records follow.
    const QByteArray header = ReadAll(name).left(48);
    EXPECT_EQ(header.mid(22, 6).toHex(' '), Hex("03 34 04 04 34 18").toHex(' '));
    // Each link record overwrites the end tag before it: three bytes more.
    EXPECT_EQ(m_decoder.HeaderEnd(), 29u + 3 + 3);
    EXPECT_EQ(m_decoder.SignalIds(), (QVector<uint32_t>{1, 2, 3}));
    ASSERT_NE(m_decoder.FindSignal(3), nullptr);
    EXPECT_EQ(m_decoder.FindSignal(3)->width, 12u);
    EXPECT_EQ(m_decoder.FindSignal(3)->name, "c");

    // Next has to cross all three sections: 0 and 5 come from the golden block, then 12 from the
    // third section ahead of 20 from the second.
    const struct
    {
        uint64_t sample;
        const char* value;
    } sweep[] = {{0, "0"}, {5, "1"}, {12, "1"}, {20, "0"}};
    SignalValue* v = m_decoder.ValueAt({1, 0, 0, false});
    for (const auto& s : sweep) {
        SCOPED_TRACE(s.sample);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Sample(), s.sample);
        EXPECT_EQ(v->Text(0, SignalValue::Binary), s.value);
        v = m_decoder.Next();
    }
    EXPECT_EQ(v, nullptr);
    // 15 lies between the records at 12 and 20, so the block written last gives the value.
    v = m_decoder.ValueAt({1, 15, 0, false});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Sample(), 12u);
    v = m_decoder.ValueAt({3, 100, 0, false});
    ASSERT_NE(v, nullptr);
    // A width of 12 takes two value bytes, 01 01, and twelve bits print as three hex digits.
    EXPECT_EQ(v->Text(0, SignalValue::Hex), "101");
}

// The golden index section (1028 to 1047) listed twice, or once more from a
// start inside it: the decoder passes over unknown tag bytes, so from 1029 on
// it finds the same items again and would merge every block in twice.
TEST_F(SdfReaderTest, OverlappingIndexSectionsAreRefused)
{
    // Each 03 item gives a start offset: 34 04 is 1028 and 34 05 is 1029. The unequal pair comes
    // in both orders, so the check must not rely on ascending starts.
    const struct
    {
        const char* what;
        QByteArray items;
    } cases[] = {
        {"same section twice", Hex("03 34 04 03 34 04 04 34 18 00")},
        {"second start inside the first", Hex("03 34 04 03 34 05 04 34 18 00")},
        {"first start inside the second", Hex("03 34 05 03 34 04 04 34 18 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The ten bytes lie at 22 to 31, run over the old end tag at 28 and bring their own.
        EXPECT_EQ(OpenBytes(Golden(22, c.items)), FileReader::ErrorIncomplete);
    }
}

// The degree sign and the u with diaeresis take two bytes each in UTF-8 and one each in Latin-1.
// The expected bytes are split after \xB0 because the C that follows would be read as a further
// hex digit of the escape.
TEST_F(SdfReaderTest, NamesKeepTheirLatin1Characters)
{
    SampleSignalMap map;
    map.Insert(MakeSignal(1, QString::fromUtf8("Temp°C_ü"), 1));
    // Two rows for one capture, as Open refuses a file whose row count is not above its capture
    // count.
    SdfInfoRecord info{2, 1, 0};
    SdfWriter writer;
    writer.SetSignalMap(&map);
    writer.SetFileName(Path("n.sdf"));
    writer.SetInfo(&info);
    ASSERT_EQ(writer.Open(false), 0);
    ASSERT_EQ(AppendBlocks(writer, map, {{1, 0, 0, 1, Hex("10 00")}}), 0);
    SdfCloseOptions options;
    options.SetDefaults();
    ASSERT_EQ(writer.Close(options), 0);
    // One byte per character on disk.
    EXPECT_TRUE(ReadAll(Path("n.sdf"))
                    .contains(QByteArray("Temp\xB0"
                                         "C_\xFC")));
    ASSERT_EQ(m_decoder.Open(SdfFileLocal(Path("n.sdf"))), 0);
    EXPECT_EQ(m_decoder.FindSignal(1)->name, QString::fromUtf8("Temp°C_ü"));
}

} // namespace
