/*
 * Checks the formats of the raw capture files byte by byte, and the store that writes the samples.
 * The format tests build a small configuration with Probes or fill timestamp entries, encode them,
 * compare the result with literal bytes or text and, where there is a decoder, read it back. The
 * disk tests work in a temporary directory and look at error codes, file contents and the order of
 * open, write and close. Two of them change a setting that outlasts the store, the write-back step
 * and the process's file size limit, and put it back before the results are judged.
 */
#include "capture/RawFiles.h"
#include "base/VelDurable.h"
#include "base/tests/SyncRecorder.h"
#include "capture/RawDataStore.h"
#include "capture/tests/CaptureTestSupport.h"
#include "capture/tests/FileSizeLimit.h"
#include "common/KsErrorCodes.h"
#include "sdf/format/TimestampRecordReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using cctest::HasCode;

namespace {

// The order of the list matters: the layout gives out bit offsets in it, and the info file names
// the probes in it. The padding counts bits, not bytes.
CaptureConfigKarvo Probes(const QList<CcProbeInfo>& probes, quint32 padding = 0)
{
    CaptureConfigKarvo config;
    for (const CcProbeInfo& probe : probes)
        config.addProbeInfo(probe);
    config.setDataPadding(padding);
    return config;
}

// Takes ints so that a byte above 0x7F can stand in a braced list; as char it would be a narrowing
// error where char is signed.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

TEST(RawFilesTest, NamesKeepAllButTheLastSuffix)
{
    EXPECT_EQ(RawFiles::SamplesName("/data/run.1.sdf"), "/data/run.1.rawd");
    EXPECT_EQ(RawFiles::TimingName("/data/run.1.sdf"), "/data/run.1.rawt");
    EXPECT_EQ(RawFiles::InfoName("/data/run.1.sdf"), "/data/run.1.rawi");
    // Without any suffix nothing is cut off and the new one is simply added.
    EXPECT_EQ(RawFiles::SamplesName("/data/run"), "/data/run.rawd");
}

// Offsets follow from the widths before: clk at bit 0, data at 1, nib at 9, 12 bits in total. A
// row is rounded up to whole 16-bit words, so 12 bits take 2 bytes, not 12 bits or a 4-byte word.
TEST(RawFilesTest, RowLayoutPacksProbesFromBitZeroIntoWholeWords)
{
    const CaptureConfigKarvo config = Probes({{"clk", 1}, {"data", 8}, {"nib", 3}});
    const RawRowLayout layout(config, false);
    EXPECT_EQ(layout.TotalWidth(), 12u);
    EXPECT_EQ(layout.RowBytes(), 2u);
    // The padding counts before the rounding: 12 + 5 = 17 bits no longer fit one word, so the row
    // takes two, 4 bytes.
    EXPECT_EQ(RawRowLayout(Probes({{"clk", 1}, {"data", 8}, {"nib", 3}}, 5), false).RowBytes(), 4u);

    // clk 1, data 0xA5, nib 5: 1 | 0xA5 << 1 | 5 << 9 = 0x0B4B.
    uint8_t row[2] = {};
    layout.PutU64(row, 0, 1);
    layout.PutU64(row, 1, 0xA5);
    layout.PutU64(row, 2, 5);
    // Rows are little-endian: 0x0B4B is stored low byte first.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(row), 2), Bytes({0x4B, 0x0B}));
    EXPECT_EQ(layout.GetU64(row, 1), 0xA5u);
    EXPECT_EQ(layout.GetU64(row, 2), 5u);

    // A field across a byte border keeps its neighbours' bits.
    const RawRowLayout wide(Probes({{"a", 3}, {"w", 13}}), false);
    EXPECT_EQ(wide.RowBytes(), 2u);
    // Starts from all ones to show that PutU64 also clears the bits of its own field. Writing 0 to
    // w, bits 3 to 15, must leave just the three bits of a: 0x07, 0x00.
    uint8_t wideRow[2] = {0xFF, 0xFF};
    wide.PutU64(wideRow, 1, 0);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(wideRow), 2), Bytes({0x07, 0x00}));
}

// Skipping a trigger probe closes the gap it leaves: b moves from bit 8 to bit 4 and the width is
// 8 instead of 12.
TEST(RawFilesTest, TriggerProbesHaveNoBitsWhenSkipped)
{
    const CaptureConfigKarvo config = Probes({{"a", 4}, {"t", 4, true}, {"b", 4}});
    const RawRowLayout all(config, false);
    ASSERT_EQ(all.Fields().size(), 3);
    EXPECT_EQ(all.Fields()[2].offset, 8u);
    const RawRowLayout skipped(config, true);
    ASSERT_EQ(skipped.Fields().size(), 2);
    // The field's probe is the index in the configuration, not in Fields(): b is field 1 here but
    // still probe 2. Code that looks up a probe by field position would get the trigger.
    EXPECT_EQ(skipped.Fields()[1].probe, 2);
    EXPECT_EQ(skipped.Fields()[1].offset, 4u);
    EXPECT_EQ(skipped.TotalWidth(), 8u);
}

TEST(RawFilesTest, FileSizeChecks)
{
    EXPECT_FALSE(RawRowLayout::CheckFileSize(65540).HasError());
    const VelRes odd = RawRowLayout::CheckFileSize(7);
    EXPECT_TRUE(HasCode(odd, KsErr::RawSampleFileSizeInvalid));
    EXPECT_TRUE(cctest::Texts(odd).contains("Raw samples file size 7 is not a multiple of 16 bits."));
    EXPECT_FALSE(RawTimingRecord::CheckFileSize(64).HasError());
    const VelRes cut = RawTimingRecord::CheckFileSize(33);
    EXPECT_TRUE(HasCode(cut, KsErr::RawTimingFileSizeInvalid));
    EXPECT_TRUE(cctest::Texts(cut).contains("Raw timing file size 33 is not a multiple of 32 bytes."));
}

// The three records cover two valid values, a first value alone, and two invalid ones. Each takes
// 32 bytes, so record n starts at 32 * n.
TEST(RawFilesTest, TimingRecordGoldenBytesAndRoundTrip)
{
    TimestampEntry wide;
    wide.firstValue = 0x0123456789ABull;
    wide.hasSecond = true;
    wide.secondValue = 0x2ABCDE;
    TimestampEntry narrow;
    narrow.firstValue = 0x1234;
    TimestampEntry invalid;
    invalid.firstInvalid = 1;
    invalid.hasSecond = true;
    invalid.secondInvalid = 1;

    const QByteArray bytes = RawTimingRecord::Encode(QVector<TimestampEntry>{wide, narrow, invalid});
    ASSERT_EQ(bytes.size(), 96);
    QByteArray expected(96, '\0');
    // Placed at byte 4 of the record: 0x0123456789AB lies low byte first in bytes 4 to 9, and
    // 0x2ABCDE in bytes 11 to 13. Everything not set here must stay zero.
    const QByteArray first = Bytes({0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0x40, 0xDE, 0xBC, 0x2A, 0x00, 0x60});
    expected.replace(4, first.size(), first);
    expected[32 + 4] = char(0x34);
    expected[32 + 5] = char(0x12);
    expected[32 + 15] = char(0x40);
    expected[64 + 10] = char(0xC0);
    expected[64 + 13] = char(0x80);
    expected[64 + 15] = char(0x60);
    EXPECT_EQ(bytes.toHex().toStdString(), expected.toHex().toStdString());

    // Reads the bytes back with the reader from the sdf format code, not with a decoder of
    // RawTimingRecord, so writer and reader are held to the same layout.
    const auto* records = reinterpret_cast<const uint8_t*>(bytes.constData());
    TimestampEntry back;
    ASSERT_TRUE(TimestampRecordReader::DecodeRecord(records, &back));
    EXPECT_EQ(back.firstValue, wide.firstValue);
    EXPECT_TRUE(back.hasSecond);
    EXPECT_EQ(back.secondValue, wide.secondValue);
    ASSERT_TRUE(TimestampRecordReader::DecodeRecord(records + 32, &back));
    EXPECT_EQ(back.firstValue, 0x1234u);
    EXPECT_FALSE(back.hasSecond);
    ASSERT_TRUE(TimestampRecordReader::DecodeRecord(records + 64, &back));
    EXPECT_EQ(back.firstInvalid, 1);
    EXPECT_EQ(back.secondInvalid, 1);
}

TEST(RawFilesTest, InfoFileGoldenTextAndRoundTrip)
{
    CaptureConfigKarvo config = Probes({{"clk", 1}, {"trig", 4, true}, {"a<b", 16}});
    config.setNrOfCaptures(2);
    config.setSamplesPerCapture(1024);
    config.setTriggerPosition(512);
    const QByteArray text = RawInfoFile::Encode(config);
    // The trigger flag of trig leaves no trace in the text, and the < in the third name must come
    // out escaped, or the text would not parse as XML.
    EXPECT_EQ(text.toStdString(),
              "<RawDataInfo Uuid=\"{da9cf284-1b1f-4852-9de5-1849e0804fd0}\">\n"
              " <Signals>\n"
              "  <Signal Name=\"clk\" Width=\"1\"/>\n"
              "  <Signal Name=\"trig\" Width=\"4\"/>\n"
              "  <Signal Name=\"a&lt;b\" Width=\"16\"/>\n"
              " </Signals>\n"
              " <Capture NrOfCaptures=\"2\" SamplesPerCapture=\"1024\" TriggerPosition=\"512\"/>\n"
              "</RawDataInfo>\n");

    RawInfoFile::Info info;
    ASSERT_FALSE(RawInfoFile::Decode(text, &info).HasError());
    ASSERT_EQ(info.probes.size(), 3);
    EXPECT_EQ(info.probes[2].name, "a<b");
    EXPECT_EQ(info.probes[1].width, 4u);
    EXPECT_EQ(info.nrOfCaptures, 2);
    EXPECT_EQ(info.samplesPerCapture, 1024);
    EXPECT_EQ(info.triggerPosition, 512);
}

// The broken texts are made from a good one by replacing parts of it. If Encode changes its
// wording, a replacement finds nothing, the text stays good and the row fails, which is the sign
// to adapt it here.
TEST(RawFilesTest, BadInfoTextsAreRefusedWithACode)
{
    const QByteArray good = RawInfoFile::Encode(Probes({{"clk", 1}}));
    const struct
    {
        const char* what;
        QByteArray text;
    } cases[] = {
        {"empty", QByteArray()},
        {"not XML", "garbage"},
        {"cut short", good.left(good.size() / 2)},
        {"foreign uuid", QByteArray(good).replace("da9cf284", "00000000")},
        {"wrong root", QByteArray(good).replace("RawDataInfo", "RawData")},
        {"width not decimal", QByteArray(good).replace("Width=\"1\"", "Width=\"x\"")},
        {"no Capture",
         "<RawDataInfo Uuid=\"{da9cf284-1b1f-4852-9de5-1849e0804fd0}\"><Signals/></RawDataInfo>"},
        {"number missing", QByteArray(good).replace("TriggerPosition=\"0\"", "")},
    };
    for (const auto& c : cases) {
        RawInfoFile::Info info;
        // A value left over from before: a failed Decode must empty the result, so that a caller
        // who ignores the error cannot go on with old numbers.
        info.nrOfCaptures = 7;
        const VelRes res = RawInfoFile::Decode(c.text, &info);
        EXPECT_TRUE(HasCode(res, KsErr::CcRawInfoInvalid)) << c.what;
        EXPECT_TRUE(info.probes.isEmpty() && info.nrOfCaptures == 0) << c.what;
    }
}

TEST(RawFilesTest, InfoFileWriteAndReadFailuresAreCoded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const CaptureConfigKarvo config = Probes({{"clk", 1}});
    const QString path = dir.filePath("run.rawi");
    ASSERT_FALSE(RawInfoFile::Write(path, config).HasError());
    RawInfoFile::Info info;
    EXPECT_FALSE(RawInfoFile::Read(path, &info).HasError());
    EXPECT_EQ(info.probes.size(), 1);

    // The directory is missing and Write does not create it, which is what makes it fail.
    EXPECT_TRUE(
        HasCode(RawInfoFile::Write(dir.filePath("missing/run.rawi"), config), KsErr::CcRawInfoWriteFailed));
    EXPECT_TRUE(HasCode(RawInfoFile::Read(dir.filePath("none.rawi"), &info), KsErr::CcRawInfoReadFailed));
}

TEST(RawDataStoreTest, OpenEmptiesWritesAppendAndCloseEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("run.rawd");
    {
        // The old content is longer than the six bytes written later, so its tail would show if
        // Open did not empty the file. The block closes the file before the store opens it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale bytes of an earlier capture");
    }
    RawDataStore store;
    EXPECT_FALSE(store.IsOpen());
    EXPECT_TRUE(HasCode(store.Write("ab", 2), KsErr::CaptureSamplesFileNotOpen));

    ASSERT_FALSE(store.Open(path).HasError());
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(store.getFilePath(), path);
    EXPECT_FALSE(store.Write("abcd", 4).HasError());
    EXPECT_FALSE(store.Write("ef", 2).HasError());
    store.Close();
    EXPECT_FALSE(store.IsOpen());
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("abcdef"));
    EXPECT_TRUE(HasCode(store.Write("ab", 2), KsErr::CaptureSamplesFileNotOpen));
}

// The raw files outlive the capture: their packets go to the disk a step at a time while the
// download writes them. Nothing syncs them, in the background or at their end: nothing declares
// them whole.
TEST(RawDataStoreTest, ThePacketsGoToTheDiskAsTheFileGrows)
{
    constexpr qint64 kStep = 64 << 10;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("run.rawd");
    // Smaller than a step, so that a step fills up over more than one packet: 50 packets make
    // 2,000,000 bytes, a little over 30 steps of 65,536.
    const std::vector<char> packet(40000, 'x');
    VelDurable::SetWriteBackStep(kStep);
    synctest::SyncRecorder recorder;
    RawDataStore store;
    // Failures are only noted until the step is set back: an ASSERT here would leave the test and
    // keep the small step for the tests after it.
    const bool opened = !store.Open(path).HasError();
    bool written = opened;
    for (int i = 0; written && i < 50; ++i)
        written = !store.Write(packet.data(), qint64(packet.size())).HasError();
    store.Close();
    VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
    ASSERT_TRUE(written);

    const QList<synctest::WriteOut> outs = recorder.WriteOutsOf(path);
    EXPECT_EQ(
        synctest::WriteBackFaults(outs, 0, kStep, 1, 50 * qint64(packet.size())).join("\n").toStdString(),
        "");
    EXPECT_FALSE(outs.isEmpty());
    // Write-outs and syncs are recorded apart: the first must be there, the second not, even after
    // Close.
    EXPECT_EQ(recorder.Of(path).size(), 0);
}

TEST(RawDataStoreTest, FailedOpenAndShortWriteAreCoded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RawDataStore store;
    EXPECT_TRUE(HasCode(store.Open(dir.filePath("missing/run.rawd")), KsErr::CaptureSamplesFileOpenFailed));
    EXPECT_FALSE(store.IsOpen());
    // The file object stays: the packet's write is what fails.
    EXPECT_TRUE(HasCode(store.Write("ab", 2), KsErr::CaptureSamplesWriteFailed));

    // A full disk: the file may not grow beyond 4 KiB.
    ASSERT_FALSE(store.Open(dir.filePath("run.rawd")).HasError());
    // Kept outside the block so that the limit is lifted before anything is reported; it holds for
    // every file the process writes, a test log included.
    VelRes res;
    {
        const cctest::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Active());
        // Twice the limit: 4096 bytes at most can reach the file, and a write that is cut short
        // must count as failed.
        const std::vector<char> packet(8192, 'x');
        res = store.Write(packet.data(), qint64(packet.size()));
    }
    EXPECT_TRUE(HasCode(res, KsErr::CaptureSamplesWriteFailed)) << cctest::Texts(res).toStdString();
}
