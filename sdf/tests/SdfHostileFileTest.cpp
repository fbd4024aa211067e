/*
 * Feeds the decoder whole, shortened, altered and hand-built files, and checks that each is either
 * refused with a known code or can be read through without a crash. Most tests pass bytes to
 * OpenAndSweep, which writes them to disk, opens them and, on success, runs Sweep over the
 * signals. RichFile supplies a valid file made by SdfWriter, and CraftedFile wraps chosen index
 * items in a valid frame. The tests that need huge lengths write sparse files directly, seeking
 * over the long runs of zeros.
 */
#include "sdf/format/FileReader.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/SignalValue.h"
#include "sdf/format/VarInt.h"
#include "sdf/format/internal/SignalValueStream.h"

#include "SdfTestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

namespace {

// Reads whatever an opened file offers: every signal at levels 0 to 2, a few
// records each, in every radix, through the decoder and through a stream.
void Sweep(SignalDataBaseDecoder& decoder)
{
    for (uint32_t id : decoder.SignalIds()) {
        for (uint8_t level = 0; level <= 2; ++level) {
            // A few records of values of a sane width (a mutated width can
            // claim megabytes per value).
            std::unique_ptr<SignalValueStream> stream = decoder.Stream(id, level);
            if (stream && stream->ValueSize() <= 4096) {
                // Eight samples and eight values of ValueSize bytes each, matching the count of 8
                // passed to Read, so the reader has room for everything it may store.
                std::vector<uint64_t> samples(8);
                std::vector<uint8_t> values(8 * size_t(stream->ValueSize()));
                if (stream->Start(2))
                    stream->Read(8, UINT64_MAX, samples.data(), values.data(), stream->ValueSize());
            }
            // The result is dropped on purpose: here it only matters that the lookup returns. The
            // next call moves back to sample 0 for the walk.
            decoder.ValueAt({id, 3, level, true});
            SignalValue* v = decoder.ValueAt({id, 0, level, false});
            // The null check comes first, so a signal or level without records ends the loop at
            // once, as does a failed load halfway through.
            for (int n = 0; v && n < 8; ++n, v = decoder.Next()) {
                for (int radix = 1; radix <= 5; ++radix)
                    v->Text(n % 6, radix);
            }
        }
    }
}

// A file with every kind of signal, folded levels and timing entries.
QByteArray RichFile(const QTemporaryDir& dir)
{
    SampleSignalMap map;
    map.Insert(MakeSignal(1, "clk", 1));
    map.Insert(MakeSignal(2, "bus", 12));
    // The related id ties this bit to bus 2. Read back, it becomes the bit's parentId, and the bus
    // lists 3 among its members.
    SampleSignal bit = MakeSignal(3, "bus[0]", 1, Sdf::KindExpandedBit);
    bit.setRelatedId(2);
    map.Insert(bit);
    SampleSignal composed = MakeSignal(4, "clk[1..0]", 2, Sdf::KindComposedBus);
    composed.AddMemberId(1);
    composed.AddMemberId(3);
    map.Insert(composed);
    // Kinds combine as flags. This signal is both swapped and reversed, and its related id comes
    // back as sourceId.
    SampleSignal swapped = MakeSignal(5, "bus_swapped", 12, Sdf::KindSwappedBus | Sdf::KindReversed);
    swapped.setRelatedId(2);
    map.Insert(swapped);

    // Two records of 32 bytes each, which is why the second one's bytes are addressed as 32 + n.
    QByteArray timing(64, '\0');
    timing[15] = char(0x60);
    timing[4] = char(0x21);
    timing[11] = char(0x05);
    timing[32 + 15] = char(0x40);
    timing[32 + 10] = char(0x80);
    const QString timingName = dir.filePath("rich.rawt");
    WriteAll(timingName, timing);
    // The writer gets only the address of this reader, so the records are read beforehand and the
    // reader must live until Close.
    TimestampRecordReader stamps;
    int64_t size = 0;
    stamps.Open(timingName, &size);
    stamps.ReadRecords();

    SdfInfoRecord info{100, 2, 50};
    SdfWriter writer;
    writer.SetSignalMap(&map);
    writer.SetFileName(dir.filePath("rich.sdf"));
    writer.SetInfo(&info);
    writer.SetTimestampSource(&stamps);
    EXPECT_EQ(writer.Open(false), 0);
    // Each entry gives signal id, level, first sample, record count and record bytes. Level 1
    // holds the folded blocks. The final entry gives signal 1 a second block at level 0, starting
    // at sample 20, so lookups have to choose between blocks.
    EXPECT_EQ(AppendBlocks(writer, map,
                           {{1, 0, 0, 3, Hex("10 00 14 01 1A 00")},
                            {2, 0, 0, 2, Hex("10 BC 0A 20 10 FF 0F")},
                            {3, 0, 0, 2, Hex("10 00 20 10 01")},
                            {4, 0, 0, 2, Hex("10 00 14 03")},
                            {5, 0, 0, 1, Hex("10 3D 05")},
                            {1, 1, 0, 1, Hex("10 06")},
                            {2, 1, 0, 1, Hex("10 BC 0A FF 0F BC 0A FF 0F")},
                            {1, 0, 20, 1, Hex("10 01")}}),
              0);
    SdfCloseOptions options;
    options.SetDefaults();
    EXPECT_EQ(writer.Close(options), 0);
    // The bytes come from the closed file, which stays behind in dir as rich.sdf. Callers that use
    // the same directory for t.sdf do not overwrite it.
    return ReadAll(dir.filePath("rich.sdf"));
}

class SdfHostileFileTest : public ::testing::Test
{
protected:
    int OpenAndSweep(const QByteArray& bytes)
    {
        const QString name = m_dir.filePath("t.sdf");
        // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and
        // cannot be used in a function that returns int.
        EXPECT_TRUE(WriteAll(name, bytes));
        // The same decoder is opened again on each call, so Open must also replace whatever the
        // previous file left in it, including after a refusal.
        const int code = m_decoder.Open(SdfFileLocal(name));
        if (code == 0)
            Sweep(m_decoder);
        return code;
    }

    QTemporaryDir m_dir;
    SignalDataBaseDecoder m_decoder;
};

TEST_F(SdfHostileFileTest, RichFileReadsBack)
{
    ASSERT_EQ(OpenAndSweep(RichFile(m_dir)), 0);
    EXPECT_EQ(m_decoder.SignalIds(), (QVector<uint32_t>{1, 2, 3, 4, 5}));
    const SignalDefinition* bus = m_decoder.FindSignal(2);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->memberIds, QVector<uint32_t>{3});
    const SignalDefinition* bit = m_decoder.FindSignal(3);
    ASSERT_NE(bit, nullptr);
    EXPECT_EQ(bit->parentId, 2u);
    EXPECT_EQ(bit->name, "bus[0]");
    const SignalDefinition* composed = m_decoder.FindSignal(4);
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(composed->memberIds, (QVector<uint32_t>{1, 3}));
    const SignalDefinition* swapped = m_decoder.FindSignal(5);
    ASSERT_NE(swapped, nullptr);
    EXPECT_EQ(swapped->sourceId, 2u);
    EXPECT_TRUE(swapped->reversed);
    EXPECT_EQ(m_decoder.HighestLevel(2), 1);
    EXPECT_EQ(m_decoder.Info().triggerPosition, 50u);

    // There is no record at sample 17, so the lookup answers with the last one at or before it, at
    // 16.
    SignalValue* v = m_decoder.ValueAt({2, 17, 0, false});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Sample(), 16u);
    EXPECT_EQ(v->Text(0, SignalValue::Hex), "FFF");
    // A folded record holds several fields, and the first argument of Text picks one: here field 3
    // reads 1 and field 4 reads ABC.
    v = m_decoder.ValueAt({2, 0, 1, false});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Text(3, SignalValue::Unsigned), "1");
    EXPECT_EQ(v->Text(4, SignalValue::Hex), "ABC");
    v = m_decoder.ValueAt({1, 0, 1, false});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Text(3, SignalValue::Binary), "1");
    // Sample 25 lies beyond the last record of signal 1, so its second block answers with the
    // record at 20.
    v = m_decoder.ValueAt({1, 25, 0, false});
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Sample(), 20u);

    // The timestamp section: two entries, the second with an invalid first value.
    const QByteArray bytes = ReadAll(m_dir.filePath("rich.sdf"));
    EXPECT_TRUE(bytes.endsWith(Hex("12 05 20 21 15 03")));
}

TEST_F(SdfHostileFileTest, AFileCutShortAfterItOpenedGivesAReadErrorNotACrash)
{
    const QString name = m_dir.filePath("cut.sdf");
    ASSERT_TRUE(WriteAll(name, RichFile(m_dir)));
    ASSERT_EQ(m_decoder.Open(SdfFileLocal(name)), 0);
    EXPECT_FALSE(m_decoder.ReadFailed());
    // Another process cuts the file down to its header: the data blocks are gone.
    ASSERT_TRUE(QFile::resize(name, Sdf::HeaderAreaSize));
    // A null value alone could also mean that there is no record. ReadFailed tells a read error
    // apart from that.
    EXPECT_EQ(m_decoder.ValueAt({2, 17, 0, false}), nullptr);
    EXPECT_TRUE(m_decoder.ReadFailed());
    // After the failure the decoder must still take further calls, each of which may find nothing.
    Sweep(m_decoder);
    // Opened again, it is no whole file any more.
    EXPECT_NE(m_decoder.Open(SdfFileLocal(name)), 0);
    // Even an Open that fails clears the read error of the file before it.
    EXPECT_FALSE(m_decoder.ReadFailed());
}

TEST_F(SdfHostileFileTest, EveryPrefixOfAFileIsRefusedOrRead)
{
    const QByteArray full = RichFile(m_dir);
    // Makes sure the file reaches well past the 1024-byte header area, so that the prefixes also
    // cut through blocks and sections.
    ASSERT_GT(full.size(), 1100);
    int opened = 0;
    // Starts with the empty file and stops one byte short of the whole, which is opened on its own
    // at the end to show that the decoder recovers from all the refusals.
    for (int length = 0; length < full.size(); ++length) {
        const int code = OpenAndSweep(full.left(length));
        if (code == 0)
            ++opened;
        else
            ASSERT_TRUE(code == -1 || code == -5 || code == -20) << length << " gives " << code;
    }
    // Only prefixes that lack nothing but the unread timestamp section open.
    EXPECT_LE(opened, 12);
    EXPECT_EQ(OpenAndSweep(full), 0);
}

TEST_F(SdfHostileFileTest, CorruptedBytesNeverCrash)
{
    const QByteArray full = RichFile(m_dir);
    const int codes[] = {0, -1, -2, -3, -5, -6, -10, -20};
    for (int offset = 0; offset < full.size(); ++offset) {
        if (offset > 40 && offset < 1024)
            continue; // the zero padding of the header area is never read
        // The first two replacements may equal the byte already there, but XOR with a non-zero
        // constant always changes it, so each offset gets at least one real change.
        for (uint8_t replacement : {uint8_t(0x00), uint8_t(0xFF), uint8_t(full[offset] ^ 0x55)}) {
            // A fresh copy each time keeps the damage to a single byte.
            QByteArray bytes = full;
            bytes[offset] = char(replacement);
            const int code = OpenAndSweep(bytes);
            // The code only has to be one of the known ones, since many changes leave a file that
            // still opens. A crash in the sweep would end the whole test program.
            ASSERT_NE(std::find(std::begin(codes), std::end(codes), code), std::end(codes)) << offset;
        }
    }
}

// Several bytes changed at once, bytes put in and taken out: lengths,
// offsets and counts then disagree in ways no single-byte change reaches.
TEST_F(SdfHostileFileTest, MutatedFilesNeverCrash)
{
    const QByteArray bases[] = {GoldenFile(), RichFile(m_dir)};
    const int codes[] = {0, -1, -2, -3, -5, -6, -10, -20};
    const uint8_t edges[] = {0x00, 0x01, 0x03, 0x10, 0x1F, 0x20, 0x7F, 0x80, 0xE0, 0xF0, 0xFF};
    // The fixed seed repeats the same changes on each run, so a failing round can be reproduced.
    // Plain remainders keep that true across standard libraries, whose distributions may differ.
    // Adding or removing a call to random() changes all later rounds.
    std::mt19937 random(7);
    for (const QByteArray& base : bases) {
        // Header items and everything after the header area's padding.
        auto position = [&](int size) {
            // Maps a number onto the bytes worth changing, skipping the padding. With a size of
            // 1100 there are 40 + 76 = 116 such bytes: 39 stays 39, 40 becomes 1024, and 115
            // becomes 1099, the last byte. The size must not fall below 1024.
            const int live = 40 + (size - 1024);
            const int p = int(random() % uint32_t(live));
            return p < 40 ? p : 1024 + (p - 40);
        };
        for (int round = 0; round < 600; ++round) {
            QByteArray bytes = base;
            const int changes = 1 + int(random() % 4);
            // Removals shrink the file, so the size is checked before each change and passed anew
            // to position. Stopping at 1025 keeps at least one byte behind the header area.
            for (int c = 0; c < changes && bytes.size() > 1025; ++c) {
                const int at = position(bytes.size());
                switch (random() % 4) {
                case 0:
                    bytes[at] = char(random());
                    break;
                case 1:
                    bytes[at] = char(edges[random() % sizeof edges]);
                    break;
                case 2:
                    // Inserting shifts all that follows by one, so the offsets stored in the
                    // header no longer match the places they name. Removing a byte does the same
                    // in the other direction.
                    bytes.insert(at, char(edges[random() % sizeof edges]));
                    break;
                default:
                    bytes.remove(at, 1);
                    break;
                }
            }
            const int code = OpenAndSweep(bytes);
            ASSERT_NE(std::find(std::begin(codes), std::end(codes), code), std::end(codes)) << round;
        }
    }
}

// A file around a hand-made index section body (the items, end tag included).
QByteArray CraftedFile(const QByteArray& blocks, const QByteArray& items)
{
    auto varInt = [](uint64_t v) {
        uint8_t b[9];
        const int n = VarInt::Encode(v, 8, b);
        return QByteArray(reinterpret_cast<const char*>(b), n);
    };
    // The blocks begin at 1024 and the index section follows directly. With a 4-byte block it
    // starts at 1028, the base that the sparse-file tests below count from.
    const uint64_t index = 1024 + uint64_t(blocks.size());
    // The length is taken from the items as given, so the frame stays consistent and only the
    // items themselves can be the reason for a refusal.
    const QByteArray section = Hex("03") + varInt(uint64_t(items.size())) + items;
    QByteArray bytes = Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 02 01 00 01 01");
    // The header names two places: the index section and the one right behind it. Both are
    // computed from the real sizes.
    bytes += Hex("03") + varInt(index) + Hex("04") + varInt(index + uint64_t(section.size())) + Hex("00");
    bytes.append(QByteArray(1024 - bytes.size(), '\0'));
    return bytes + blocks + section + Hex("01 1A 02 11 03 10 00 10");
}

TEST_F(SdfHostileFileTest, HostileIndexSections)
{
    // Its last record is at sample 5, so a lookup at 6 must answer 5 wherever the block can be
    // read.
    const QByteArray block = Hex("10 00 15 01");
    // Definitions and counts that make no sense are refused by Open with -20. A wrong block
    // position, size or record count still opens with 0, and shows only when the block is loaded.
    // The lookups after the loop pick cases by position (0, 9 and 10), so new cases belong at the
    // end.
    const struct
    {
        const char* what;
        QByteArray items;
        int code;
    } cases[] = {
        {"plain", Hex("01 11 11 11 11 11 61 02 11 10 14 34 00 14 10 12 00"), 0},
        {"huge definition count", Hex("01 80 FF FF FF FF 11 11 11 10 00"), -20},
        {"zero width", Hex("01 11 11 11 10 10 02 11 10 14 34 00 14 10 12 00"), -20},
        {"huge name length", Hex("01 11 11 11 11 80 FF FF FF FF 61 00"), -20},
        {"huge composed bus", Hex("01 11 11 18 80 FF FF FF FF 11 11 00"), -20},
        {"bit of an unknown bus", Hex("01 11 11 14 19 11 10 02 11 10 14 34 00 14 10 12 00"), -20},
        {"level 17", Hex("01 11 11 11 11 11 61 02 11 20 11 14 34 00 14 10 12 00"), -20},
        {"entry count not four-fold", Hex("01 11 11 11 11 11 61 02 11 10 13 34 00 14 10 00"), -20},
        {"huge entry count", Hex("01 11 11 11 11 11 61 02 11 10 F0 FF FF FF FF FF FF FC 34 00 00"), -20},
        {"huge width with a block", Hex("01 11 11 11 80 FF FF FF FF 10 02 11 10 14 34 00 14 10 12 00"), 0},
        {"huge record count", Hex("01 11 11 11 11 11 61 02 11 10 14 34 00 14 10 80 FF FF FF FF 00"), 0},
        {"block beyond the file", Hex("01 11 11 11 11 11 61 02 11 10 14 80 7F FF FF FF 14 10 12 00"), 0},
        {"block past the end of the file", Hex("01 11 11 11 11 11 61 02 11 10 14 34 00 40 10 00 10 12 00"),
         0},
        {"empty block", Hex("01 11 11 11 11 11 61 02 11 10 14 34 00 10 10 12 00"), 0},
        {"unknown item skipped", Hex("07 01 11 11 11 11 11 61 02 11 10 14 34 00 14 10 12 00"), 0},
    };
    for (const auto& c : cases) {
        // All cases share one check, so the trace is what names the failing one.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenAndSweep(CraftedFile(block, c.items)), c.code);
    }
    // The well-formed ones still read their values where the block allows.
    ASSERT_EQ(OpenAndSweep(CraftedFile(block, cases[0].items)), 0);
    ASSERT_NE(m_decoder.ValueAt({1, 6, 0, false}), nullptr);
    EXPECT_EQ(m_decoder.ValueAt({1, 6, 0, false})->Sample(), 5u);
    // The entry claims far more records than the block has bytes for, yet the records that are
    // there can still be read.
    ASSERT_EQ(OpenAndSweep(CraftedFile(block, cases[10].items)), 0);
    EXPECT_EQ(m_decoder.ValueAt({1, 6, 0, false})->Sample(), 5u);
    // One value of this width would need far more bytes than the block holds, so the file opens
    // but gives no value.
    ASSERT_EQ(OpenAndSweep(CraftedFile(block, cases[9].items)), 0);
    EXPECT_EQ(m_decoder.ValueAt({1, 0, 0, false}), nullptr);
}

// A name length above INT_MAX in an index section of more than 2 GiB (a
// sparse file, so it costs no disk space): refused, not measured as text, and
// the section not read into memory.
TEST_F(SdfHostileFileTest, NameLongerThanAnyTextIsRefused)
{
    // 2^31 is one more than INT_MAX, the smallest length that a signed 32-bit size cannot hold.
    const uint64_t nameLength = uint64_t(1) << 31;
    const QByteArray before = Hex("03 80 FF FF FF FF 01 11 11 11 11 80 80 00 00 00");
    const uint64_t nameStart = 1028 + uint64_t(before.size());
    // The 10 is the number of item bytes after the name, the first ten of the bytes in after.
    // Changing those items means changing this number, or the header would point to the wrong
    // place.
    const uint64_t info = nameStart + nameLength + 10;
    uint8_t infoOffset[9];
    const int n = VarInt::Encode(info, 8, infoOffset);
    QByteArray header = Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 02 01 00 01 01 03 34 04 04");
    header += QByteArray(reinterpret_cast<const char*>(infoOffset), n) + Hex("00");

    QFile file(m_dir.filePath("t.sdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(header), header.size());
    ASSERT_TRUE(file.seek(1024));
    ASSERT_EQ(file.write(Hex("10 00 15 01") + before), 4 + before.size());
    // Skips the name without writing it. The gap reads as zeros, and the write that follows gives
    // the file its full length.
    ASSERT_TRUE(file.seek(qint64(nameStart + nameLength)));
    const QByteArray after = Hex("02 11 10 14 34 00 14 10 12 00 01 1A 02 11 03 10 00 10");
    ASSERT_EQ(file.write(after), after.size());
    file.close();

    // Refused with -1, not with the -20 that the malformed items above give.
    EXPECT_EQ(m_decoder.Open(SdfFileLocal(file.fileName())), -1);
}

// Runs of zero bytes read as valid member ids and block entries (0x00 is the
// VarInt 0). A sparse file holds such runs at no cost, so their number is
// bounded by more than the size of the file.
TEST_F(SdfHostileFileTest, LongRunsOfZeroMembersOrEntriesAreRefused)
{
    auto varInt = [](uint64_t v) {
        uint8_t b[9];
        return QByteArray(reinterpret_cast<const char*>(b), VarInt::Encode(v, 8, b));
    };
    const QByteArray blockList = Hex("02 11 10 14 34 00 14 10 12");
    // One above each limit, the smallest count that has to be refused.
    const uint64_t members = uint64_t(FileReader::MaxComposedMembers) + 1;
    const uint64_t entries = uint64_t(FileReader::MaxBlockEntries) + 1;
    // A zero VarInt takes one byte, so the run is as long as the numbers it stands for: four per
    // block entry, and for the bus one zero more than its member count. The second case keeps the
    // first three bytes of blockList and puts its own count after them.
    const struct
    {
        const char* what;
        QByteArray before; // the items up to the run of zeros
        uint64_t zeros;
        QByteArray after; // the items after it, end tag included
    } cases[] = {
        {"composed bus", Hex("01 11 11 18") + varInt(members), members + 1, blockList + Hex("00")},
        {"block entries", Hex("01 11 11 11 11 11 61") + blockList.left(3) + varInt(4 * entries), 4 * entries,
         blockList + Hex("00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray head = Hex("03 80 FF FF FF FF") + c.before;
        const uint64_t info = 1028 + uint64_t(head.size()) + c.zeros + uint64_t(c.after.size());
        QByteArray header =
            Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 02 01 00 01 01 03 34 04 04");
        header += varInt(info) + Hex("00");
        // Both cases use the same file name. Truncating removes the earlier contents, which would
        // otherwise show through in the gap that has to read as zeros.
        QFile file(m_dir.filePath("z.sdf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(header), header.size());
        ASSERT_TRUE(file.seek(1024));
        ASSERT_EQ(file.write(Hex("10 00 15 01") + head), 4 + head.size());
        // The items after the run end exactly where info begins, so going back by their size
        // leaves a gap of c.zeros bytes behind head.
        ASSERT_TRUE(file.seek(qint64(info) - c.after.size()));
        const QByteArray tail = c.after + Hex("01 1A 02 11 03 10 00 10");
        ASSERT_EQ(file.write(tail), tail.size());
        file.close();
        EXPECT_EQ(m_decoder.Open(SdfFileLocal(file.fileName())), -20);
    }
}

// A block of 64 MiB of zero bytes (free in a sparse file) holds 2^25 valid
// one-bit records, 288 MiB decoded: it is not loaded.
TEST_F(SdfHostileFileTest, BlockThatDecodesTooLargeIsNotLoaded)
{
    auto varInt = [](uint64_t v) {
        uint8_t b[9];
        return QByteArray(reinterpret_cast<const char*>(b), VarInt::Encode(v, 8, b));
    };
    const uint64_t size = uint64_t(1) << 26;
    // The entry claims 0xFFFFFFFF records, far above the 2^25 that fit, so the claimed count does
    // not hold the decoded size down.
    const QByteArray items = Hex("01 11 11 11 11 11 61 02 11 10 14") + varInt(1024) + varInt(size) +
                             Hex("10") + varInt(0xFFFFFFFF) + Hex("00");
    const uint64_t index = 1024 + size;
    const QByteArray section = Hex("03") + varInt(uint64_t(items.size())) + items;
    QByteArray header = Hex("01 38 9C 88 48 68 D4 E9 11 BB 65 2A 2A E2 DB CC E4 02 01 00 01 01 03") +
                        varInt(index) + Hex("04") + varInt(index + uint64_t(section.size())) + Hex("00");
    QFile file(m_dir.filePath("zeros.sdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(header), header.size());
    // Writing starts at the index section. The block from 1024 up to here is never written and
    // reads as zeros.
    ASSERT_TRUE(file.seek(qint64(index)));
    const QByteArray tail = section + Hex("01 1A 02 11 03 10 00 10");
    ASSERT_EQ(file.write(tail), tail.size());
    file.close();

    // Opening succeeds, because the decoded size matters only once the block is asked for.
    ASSERT_EQ(m_decoder.Open(SdfFileLocal(file.fileName())), 0);
    EXPECT_EQ(m_decoder.ValueAt({1, 0, 0, false}), nullptr);
    // With no current value there is nothing to walk on from, and the zero byte count shows that
    // no partly decoded block stayed in the cache.
    EXPECT_EQ(m_decoder.Next(), nullptr);
    EXPECT_EQ(m_decoder.CachedBytes(), 0u);
}

} // namespace
