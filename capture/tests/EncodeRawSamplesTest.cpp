/*
 * Encodes raw capture files into a temporary sample file and compares what a decoder reads back
 * with values computed from a formula, so no reference files are needed. A test adds its probes,
 * writes the raw sample and timing files, runs the encoder on the thread pool and opens the
 * result. Pattern feeds both sides: WriteRawFiles packs its values into rows, and Expected turns
 * the same values into a list of changes. Probes must be added before the raw files are written,
 * because the row layout is built from the configuration. Failing and aborted runs are judged by
 * their result entries and by the absence of the temporary file.
 */
#include "capture/EncodeRawSamples.h"
#include "capture/CcCmds.h"
#include "capture/RawDataStore.h"
#include "capture/RawFiles.h"
#include "capture/tests/CaptureTestSupport.h"
#include "capture/tests/FileSizeLimit.h"
#include "common/KsErrorCodes.h"
#include "sdf/bus/SdfExportJob.h"
#include "sdf/export/ExportSdfLocal.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/SignalValue.h"
#include "sdf/format/TimestampRecordReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using cctest::HasCode;
using cctest::Texts;

namespace {

// A value per probe and row that holds for stretches of rows and then jumps, so the file gets
// both long runs and busy stretches.
uint64_t Pattern(int probe, uint64_t row, uint32_t width)
{
    // Probe 0 moves to a new step on each row, probe 1 every 4 rows, probe 2 every 7, so a higher
    // probe index gives longer runs.
    const uint64_t step = row / uint64_t(1 + 3 * probe);
    // The multiplication wraps modulo 2^64 and the shift picks other bits for each probe. For
    // probe 2 with width 3, rows 0 to 6 have step 0 and value 0; row 7 has step 1, and bits 9 to
    // 11 of the constant give 6.
    const uint64_t mixed = (step * 0x9E3779B97F4A7C15ull) >> (7 + probe);
    // Shifting a 64-bit value by 64 or more is undefined in C++, so such widths take the full mask
    // directly.
    const uint64_t mask = width >= 64 ? ~0ull : ((1ull << width) - 1);
    return mixed & mask;
}

// A signal reduced to the rows where its value changes, the first row included. Long runs cost one
// entry, and two signals compare with a plain vector comparison.
struct ReadBack
{
    std::vector<std::pair<uint64_t, uint64_t>> changes; // sample, value
};

// Holds one configuration, one encoder and a private folder for each test. The raw files, the
// action list and the temporary sample file all take their names from samplesFile, so a test that
// writes beside it must keep to the base name run.1.
class EncodeRawSamplesTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes gtest skip the test body, so no test runs without its folder.
    // CheckProbes expects the 3 captures and trigger position 400 set here, and the two places
    // must change together.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        samplesFile = dir.filePath("out/run.1.sdf");
        ASSERT_TRUE(QDir().mkpath(dir.filePath("out")));
        config.setSamplesFile(samplesFile);
        config.setNrOfCaptures(3);
        config.setSamplesPerCapture(1000);
        config.setTriggerPosition(400);
    }

    // The order of calls numbers the probes: the first is Pattern's probe 0 and normally becomes
    // signal 1. A trigger probe that the layout skips takes no signal id but still counts as a
    // probe index.
    void AddProbe(const QString& name, quint32 width, bool trigger = false)
    {
        config.addProbeInfo(CcProbeInfo{name, width, trigger});
    }

    // Rows of the pattern written through the raw data stores, as the download does, in packets
    // of about 10 KiB; plus the given timing records.
    void WriteRawFiles(uint64_t rows, bool skipTriggerProbes, int timingRecords = 2)
    {
        // The same skipTriggerProbes value has to go to WriteRawFiles, Encode and CheckProbes;
        // otherwise the rows would be written in one layout and read in another.
        const RawRowLayout layout(config, skipTriggerProbes);
        std::vector<uint8_t> data(size_t(rows * layout.RowBytes()), 0);
        for (uint64_t r = 0; r < rows; ++r) {
            // Fields are the probes that have a place in the row, so f can be smaller than the
            // probe index. The pattern is taken by the probe index, which keeps its values the
            // same whether or not trigger probes are skipped.
            for (int f = 0; f < layout.Fields().size(); ++f)
                layout.PutU64(&data[size_t(r * layout.RowBytes())], f,
                              Pattern(layout.Fields()[f].probe, r, layout.Fields()[f].width));
        }
        RawDataStore samples;
        ASSERT_FALSE(samples.Open(RawFiles::SamplesName(samplesFile)).HasError());
        // Packets ignore row boundaries: with rows of 6 bytes, 10000 bytes hold 1666 rows and 4
        // bytes of the next. The last packet carries just what is left.
        for (size_t at = 0; at < data.size(); at += 10000) {
            const size_t n = std::min<size_t>(10000, data.size() - at);
            ASSERT_FALSE(samples.Write(reinterpret_cast<const char*>(&data[at]), qint64(n)).HasError());
        }
        samples.Close();
        QVector<TimestampEntry> entries(timingRecords);
        // Gives the records distinct first values, 1000 and 2000 for the default two; the other
        // members keep their defaults.
        for (int i = 0; i < timingRecords; ++i)
            entries[i].firstValue = 1000u * uint32_t(i + 1);
        RawDataStore timing;
        ASSERT_FALSE(timing.Open(RawFiles::TimingName(samplesFile)).HasError());
        const QByteArray records = RawTimingRecord::Encode(entries);
        ASSERT_FALSE(timing.Write(records.constData(), records.size()).HasError());
    }

    // Truncating lets a loop replace the file of the round before. The file is closed when the
    // helper returns, so the encoder finds all the bytes on disk.
    void WriteFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Runs on the global pool and counts the finished commands it posts.
    VelRes Encode(bool skipTriggerProbes)
    {
        // The sink is set before Start so that even a very short run finds it. It counts into the
        // fixture, and the tests read the count after the run has ended.
        encoder.setFinishedSink([this](std::unique_ptr<KsCmd> cmd) {
            auto* done = dynamic_cast<CcCmdEncodingStartStop*>(cmd.get());
            EXPECT_NE(done, nullptr);
            if (done) {
                EXPECT_TRUE(done->getFinished());
                EXPECT_EQ(done->getCaptureUuid(), 77u);
                ++finishedCmds;
            }
        });
        QFuture<VelRes> run = encoder.Start(77, config, skipTriggerProbes);
        // The limit of two minutes turns a hanging run into a reported failure here before the
        // future is waited for.
        EXPECT_TRUE(encoder.WaitForEnd(120000));
        run.waitForFinished();
        return run.result();
    }

    QString TempFile() const { return EncodeRawSamples::TempName(samplesFile); }

    // Walks one signal from its first value to its last and keeps each entry as sample and value,
    // the form that Expected produces.
    ReadBack Read(SignalDataBaseDecoder& decoder, uint32_t id)
    {
        ReadBack back;
        ValueRequest request;
        request.signalId = id;
        for (SignalValue* v = decoder.ValueAt(request); v; v = decoder.Next()) {
            uint64_t value = 0;
            // Values narrower than 8 bytes fill just the low bytes of the zeroed integer on a
            // little-endian machine. Of wider values the first 8 bytes are compared.
            std::memcpy(&value, v->Value(), std::min<uint32_t>(8, v->Definition()->widthInBytes));
            back.changes.emplace_back(v->Sample(), value);
        }
        return back;
    }

    // The value changes the pattern predicts for one probe.
    static ReadBack Expected(int probe, uint32_t width, uint64_t rows)
    {
        ReadBack back;
        for (uint64_t r = 0; r < rows; ++r) {
            const uint64_t v = Pattern(probe, r, width);
            // Row 0 is recorded even when its value is 0, as it is for each probe of the pattern.
            // Later rows count just when they differ from the last recorded value, so neighbouring
            // steps that mask to the same value merge into one run.
            if (back.changes.empty() || back.changes.back().second != v)
                back.changes.emplace_back(r, v);
        }
        return back;
    }

    // Every probe signal of the file holds the pattern's values row by row.
    void CheckProbes(const QString& file, bool skipTriggerProbes, uint64_t rows)
    {
        SignalDataBaseDecoder decoder;
        ASSERT_EQ(decoder.Open(SdfFileLocal(file)), 0);
        EXPECT_EQ(decoder.Info().rowCount, rows);
        EXPECT_EQ(decoder.Info().captureCount, 3u);
        EXPECT_EQ(decoder.Info().triggerPosition, 400u);
        const RawRowLayout layout(config, skipTriggerProbes);
        // Signal ids start at 1 and follow the layout's fields without gaps. With the middle one
        // of three probes skipped, the third probe gets id 2 while field.probe stays 2 for its
        // name and pattern.
        uint32_t id = 1;
        for (const RawRowLayout::Field& field : layout.Fields()) {
            const CcProbeInfo& probe = config.getProbeInfos()[field.probe];
            const SignalDefinition* def = decoder.FindSignal(id);
            ASSERT_NE(def, nullptr) << id;
            EXPECT_EQ(def->name, probe.name);
            EXPECT_EQ(def->width, probe.width);
            EXPECT_EQ(def->kind, probe.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
            const ReadBack got = Read(decoder, id);
            const ReadBack want = Expected(field.probe, probe.width, rows);
            EXPECT_EQ(got.changes, want.changes) << probe.name.toStdString();
            ++id;
        }
        // The id after the last probe must be free, which catches a signal made for a skipped
        // trigger probe. Action lists used with this check therefore place their new signals at 10
        // and above.
        EXPECT_EQ(decoder.FindSignal(id), nullptr);
    }

    // Declared first and so destroyed last: the encoder has ended its run before the folder and
    // its files are deleted.
    QTemporaryDir dir;
    QString samplesFile;
    CaptureConfigKarvo config;
    EncodeRawSamples encoder;
    int finishedCmds = 0;
};

// Widths of 1, 8, 3, 13 and 40 bits add up to 65, so a row is longer than one 64-bit word and
// holds fields that do not fill whole bytes.
TEST_F(EncodeRawSamplesTest, RawFilesBecomeTheTemporarySampleFile)
{
    AddProbe("clk", 1);
    AddProbe("data", 8);
    AddProbe("nib", 3);
    AddProbe("wide", 13);
    AddProbe("word", 40);
    const uint64_t rows = 200000;
    WriteRawFiles(rows, false);
    const VelRes res = Encode(false);
    EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();
    EXPECT_EQ(finishedCmds, 1);
    EXPECT_EQ(encoder.getTempSampleFile(), samplesFile + ".tmp");
    // Encoding alone leaves the result under the temporary name; the final name must not appear
    // yet.
    EXPECT_FALSE(QFile::exists(samplesFile));
    CheckProbes(TempFile(), false, rows);
    // The raw files stay for a later encoding.
    EXPECT_TRUE(QFile::exists(RawFiles::SamplesName(samplesFile)));
    EXPECT_TRUE(QFile::exists(RawFiles::TimingName(samplesFile)));
    // Progress falls back to 0 once the run is over, so a reader cannot take it as a sign of
    // completion.
    EXPECT_EQ(encoder.Progress(), 0);
    EXPECT_FALSE(encoder.IsRunning());
}

// The trigger probe sits between two others, so a wrong skip would shift the bits of b or give it
// id 3 instead of 2.
TEST_F(EncodeRawSamplesTest, TriggerProbesOfTheExtendedIpGetNoSignal)
{
    AddProbe("a", 5);
    AddProbe("trig", 4, true);
    AddProbe("b", 7);
    WriteRawFiles(5000, true);
    const VelRes res = Encode(true);
    EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();
    CheckProbes(TempFile(), true, 5000);
}

TEST_F(EncodeRawSamplesTest, ChunksHoldWholeRowsAndAPartialLastRowIsDropped)
{
    // Rows of 6 bytes: chunks of 10922 rows; 65540 bytes give one chunk, one row and 2 bytes.
    AddProbe("x", 48);
    // 10922 rows take 65532 bytes, the most whole rows that fit into 64 KiB. Row 10923 therefore
    // starts a second chunk and ends at byte 65538.
    WriteRawFiles(10923, false);
    QFile raw(RawFiles::SamplesName(samplesFile));
    ASSERT_TRUE(raw.open(QIODevice::Append));
    // Two bytes keep the size a multiple of 16 bits, so the run passes the size check and gets as
    // far as the incomplete row. The length is given because the bytes are zeros, which would end
    // a C string.
    ASSERT_EQ(raw.write("\0\0", 2), 2);
    raw.close();
    ASSERT_EQ(QFileInfo(raw).size(), 65540);
    const VelRes res = Encode(false);
    EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();
    CheckProbes(TempFile(), false, 10923);
}

// Probes d, e and f get ids 1 to 3 and the bus gets id 4. The actions join the first three into
// signal 10 and take the bus apart into 11 to 14, leaving the sources as they were.
TEST_F(EncodeRawSamplesTest, ActionListBesideTheSamplesFileAddsItsBuses)
{
    AddProbe("d", 1);
    AddProbe("e", 1);
    AddProbe("f", 1);
    AddProbe("bus", 4);
    // The list is found by name: the samples file's path with cfg in place of sdf. It has to exist
    // before the encoding starts.
    WriteFile(dir.filePath("out/run.1.cfg"),
              "<Root><SdfActionList>"
              "<SdfAction Type=\"CreateBus\" SrcIds=\"1,2,3\" DstId=\"10\"/>"
              "<SdfAction Type=\"ExpandBus\" SrcId=\"4\" DstIds=\"11,12,13,14\"/>"
              "</SdfActionList></Root>");
    const uint64_t rows = 3000;
    WriteRawFiles(rows, false);
    const VelRes res = Encode(false);
    ASSERT_FALSE(res.HasError()) << Texts(res).toStdString();
    CheckProbes(TempFile(), false, rows);

    SignalDataBaseDecoder decoder;
    ASSERT_EQ(decoder.Open(SdfFileLocal(TempFile())), 0);
    const SignalDefinition* created = decoder.FindSignal(10);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->name, "d[2..0]");
    EXPECT_EQ(created->width, 3u);
    EXPECT_EQ(created->kind, Sdf::KindComposedBus);
    ReadBack composed;
    for (uint64_t r = 0; r < rows; ++r) {
        // The first source id supplies bit 0: d = 1, e = 0 and f = 1 make the value 5.
        const uint64_t v = Pattern(0, r, 1) | Pattern(1, r, 1) << 1 | Pattern(2, r, 1) << 2;
        if (composed.changes.empty() || composed.changes.back().second != v)
            composed.changes.emplace_back(r, v);
    }
    EXPECT_EQ(Read(decoder, 10).changes, composed.changes);
    for (uint32_t bit = 0; bit < 4; ++bit) {
        const SignalDefinition* def = decoder.FindSignal(11 + bit);
        ASSERT_NE(def, nullptr) << bit;
        EXPECT_EQ(def->name, QString("bus[%1]").arg(bit));
        ReadBack want;
        for (uint64_t r = 0; r < rows; ++r) {
            // Destination ids count up from bit 0. A bus value of 6 sets bits 1 and 2, so signals
            // 12 and 13 are 1 while 11 and 14 are 0.
            const uint64_t v = (Pattern(3, r, 4) >> bit) & 1;
            if (want.changes.empty() || want.changes.back().second != v)
                want.changes.emplace_back(r, v);
        }
        EXPECT_EQ(Read(decoder, 11 + bit).changes, want.changes) << bit;
    }
}

// Bus 12 expanded into 12, 13 and 14 beside the probes 1 to 12: its bits take its place, each
// a signal of its own, and read back and export with the bus's values.
TEST_F(EncodeRawSamplesTest, AnActionListThatExpandsABusIntoItsOwnIdExpandsItInPlace)
{
    // Eleven single-bit probes take ids 1 to 11, so the bus is probe index 11 for the pattern but
    // signal 12 in the file.
    for (int p = 1; p <= 11; ++p)
        AddProbe(QString("p%1").arg(p), 1);
    AddProbe("bus", 3);
    const uint64_t rows = 3000;
    WriteRawFiles(rows, false);
    for (const char* type : {"ExpandBus", "SplitBus"}) {
        SCOPED_TRACE(type);
        // The second action names the bus the first has taken apart: it hangs under the first
        // as a user of one of its signals and is not applied.
        WriteFile(dir.filePath("out/run.1.cfg"),
                  QString("<Root><SdfActionList><SdfAction Type=\"%1\" SrcId=\"12\" DstIds=\"12,13,14\"/>"
                          "<SdfAction Type=\"ExpandBus\" SrcId=\"12\" DstIds=\"20,21,22\"/>"
                          "</SdfActionList></Root>")
                      .arg(type)
                      .toUtf8());
        const VelRes res = Encode(false);
        ASSERT_FALSE(res.HasError()) << Texts(res).toStdString();

        SignalDataBaseDecoder decoder;
        ASSERT_EQ(decoder.Open(SdfFileLocal(TempFile())), 0);
        QVector<uint32_t> ids;
        for (uint32_t id = 1; id <= 14; ++id)
            ids.append(id);
        // Comparing the whole id list also proves that the second action added none of 20, 21 and
        // 22. CheckProbes does not fit here, since it would expect signal 12 to be the 3-bit bus.
        EXPECT_EQ(decoder.SignalIds(), ids);
        std::vector<ReadBack> want;
        for (int p = 0; p < 11; ++p)
            want.push_back(Expected(p, 1, rows));
        for (uint32_t bit = 0; bit < 3; ++bit) {
            ReadBack changes;
            for (uint64_t r = 0; r < rows; ++r) {
                const uint64_t v = (Pattern(11, r, 3) >> bit) & 1;
                if (changes.changes.empty() || changes.changes.back().second != v)
                    changes.changes.emplace_back(r, v);
            }
            // Appended in bit order after the 11 probes, so the entry for signal id is want[id -
            // 1]: signal 12 finds bit 0 at index 11.
            want.push_back(changes);
            const SignalDefinition* def = decoder.FindSignal(12 + bit);
            ASSERT_NE(def, nullptr) << bit;
            EXPECT_EQ(def->name, QString("bus[%1]").arg(bit));
            EXPECT_EQ(def->width, 1u);
            EXPECT_EQ(def->kind, Sdf::KindSingleBit);
        }
        for (uint32_t id = 1; id <= 14; ++id)
            EXPECT_EQ(Read(decoder, id).changes, want[id - 1].changes) << id;
        decoder.Close();

        SdfExportJob job;
        job.GetExport()->SetFormat(Export::Csv);
        job.GetExport()->SetRadix(1);
        job.GetExport()->SetOutputFolder(dir.path());
        // Named after the action type, so the second round writes its own export and cannot pass
        // by reading the first one's.
        job.GetExport()->SetOutputName(QString("%1.sdf").arg(type));
        job.GetExport()->SetSignalSelection(ExportSdf::AllSignals);
        job.SetFileName(TempFile());
        // The last sample is rows - 1 and must be changed along with rows.
        job.SetRanges("0-2999");
        bool aborted = true;
        const VelRes exported = job.Run(&aborted);
        ASSERT_FALSE(exported.HasError()) << Texts(exported).toStdString();
        QFile csv(job.OutputFileName());
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        // Four lines come before the data. 3004 lines that end in a newline split into 3005
        // pieces, the last one empty, so this also guards the index int(r) + 4 below.
        ASSERT_GT(lines.size(), int(rows) + 4);
        EXPECT_EQ(lines[0], "# Sample Nr,p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,bus[0],bus[1],bus[2]");
        for (uint64_t r = 0; r < rows; ++r) {
            QByteArray line = QByteArray::number(qulonglong(r));
            for (int p = 0; p < 11; ++p)
                line += "," + QByteArray::number(qulonglong(Pattern(p, r, 1)));
            for (uint32_t bit = 0; bit < 3; ++bit)
                line += "," + QByteArray::number(qulonglong((Pattern(11, r, 3) >> bit) & 1));
            // ASSERT ends the test at the first wrong line instead of reporting up to 3000 of
            // them.
            ASSERT_EQ(lines[int(r) + 4], line) << r;
        }
    }
}

// A first bit that would overwrite another signal, and two expansions of one bus of which one
// takes the bus apart: the list is refused and nothing is written.
TEST_F(EncodeRawSamplesTest, AnActionListWhoseBitsWouldOverwriteAnotherSignalIsRefused)
{
    // The probes become signals 1, 2 and 3. The cases rely on this: bus 2 expanded from id 3 on
    // runs into signal 3, while bus 3 expanded from id 3 on is an expansion in place.
    AddProbe("d", 1);
    AddProbe("a", 4);
    AddProbe("bus", 4);
    const struct
    {
        const char* what;
        const char* actions;
        const char* text;
    } cases[] = {
        {"into another signal's id", "<SdfAction Type=\"ExpandBus\" SrcId=\"2\" DstIds=\"3,4,5,6\"/>",
         "Signal id 3 exists already: bit 0 of bus 2 cannot take that id without overwriting its samples."},
        {"split into another signal's id", "<SdfAction Type=\"SplitBus\" SrcId=\"2\" DstIds=\"3,4,5,6\"/>",
         "Signal id 3 exists already: bit 0 of bus 2 cannot take that id without overwriting its samples."},
        {"in place after its bits were made",
         "<SdfAction Type=\"ExpandBus\" SrcId=\"3\" DstIds=\"10,11,12,13\"/>"
         "<SdfAction Type=\"SplitBus\" SrcId=\"3\" DstIds=\"3,4,5,6\"/>",
         "Bus 3 cannot be expanded in place: an earlier action made bits of it under other ids, which would "
         "lose their bus."},
        {"again after in place",
         "<SdfAction Type=\"ExpandBus\" SrcId=\"3\" DstIds=\"3,4,5,6\"/>"
         "<SdfAction Type=\"ExpandBus\" SrcId=\"3,1\" DstIds=\"10,11,12,13\"/>",
         "Signal id 3 is no longer a bus: an earlier action expanded it in place."},
    };
    // The raw files are valid and shared by the cases, so a refusal can come just from the action
    // list, which is rewritten each round.
    WriteRawFiles(100, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.filePath("out/run.1.cfg"),
                  QByteArray("<Root><SdfActionList>") + c.actions + "</SdfActionList></Root>");
        finishedCmds = 0;
        const VelRes res = Encode(false);
        EXPECT_TRUE(HasCode(res, KsErr::FileBusExpandFailed)) << Texts(res).toStdString();
        EXPECT_TRUE(Texts(res).contains(QString("The action list run.1.cfg is refused: ") + c.text))
            << Texts(res).toStdString();
        EXPECT_FALSE(QFile::exists(TempFile()));
        // A refused run still posts its finished command, so whoever waits for the end is told.
        // The count is reset each round to show that it is exactly one.
        EXPECT_EQ(finishedCmds, 1);
        encoder.setFinishedSink({});
    }
}

TEST_F(EncodeRawSamplesTest, BadRawFilesFailAndLeaveNoTemporaryFile)
{
    // Each case spoils one file and keeps the other well formed, so the error code points to a
    // single cause. Timing records are 32 bytes: 64 bytes are two records, 33 are one and a stray
    // byte.
    AddProbe("data", 16);
    const struct
    {
        const char* what;
        QByteArray samples; // null: no file
        QByteArray timing;
        quint32 code;
        const char* text;
    } cases[] = {
        {"no samples file", QByteArray(), QByteArray(64, '\0'), KsErr::RawSampleFileOpenFailed,
         "Failed to open raw sample file"},
        {"odd samples file", QByteArray(7, 'x'), QByteArray(64, '\0'), KsErr::RawSampleFileSizeInvalid,
         "Raw samples file size 7 is not a multiple of 16 bits."},
        {"no timing file", QByteArray(8, 'x'), QByteArray(), KsErr::RawTimingFileOpenFailed,
         "Failed to open raw timing file"},
        {"short timing record", QByteArray(8, 'x'), QByteArray(33, '\0'), KsErr::RawTimingFileSizeInvalid,
         "Raw timing file size 33 is not a multiple of 32 bytes."},
    };
    for (const auto& c : cases) {
        // Both files are removed first; otherwise the missing-file cases would find those of an
        // earlier round.
        QFile::remove(RawFiles::SamplesName(samplesFile));
        QFile::remove(RawFiles::TimingName(samplesFile));
        // A null QByteArray stands for a missing file, unlike an empty one, which would create a
        // file of 0 bytes.
        if (!c.samples.isNull())
            WriteFile(RawFiles::SamplesName(samplesFile), c.samples);
        if (!c.timing.isNull())
            WriteFile(RawFiles::TimingName(samplesFile), c.timing);
        finishedCmds = 0;
        const VelRes res = Encode(false);
        EXPECT_TRUE(HasCode(res, c.code)) << c.what << ": " << Texts(res).toStdString();
        EXPECT_TRUE(Texts(res).contains(c.text)) << c.what;
        EXPECT_FALSE(QFile::exists(TempFile())) << c.what;
        EXPECT_EQ(finishedCmds, 1) << c.what;
        encoder.setFinishedSink({});
    }
}

TEST_F(EncodeRawSamplesTest, RowsTheEncoderCannotTakeFailTheEncoding)
{
    // The raw files of this 9000-bit probe are well formed, with the pattern in its low 64 bits,
    // so the run gets past the file checks and fails on writing the sample file.
    AddProbe("huge", 9000);
    WriteRawFiles(4, false);
    const VelRes res = Encode(false);
    EXPECT_TRUE(HasCode(res, KsErr::RawSdfWriteFailed)) << Texts(res).toStdString();
    EXPECT_FALSE(QFile::exists(TempFile()));
}

TEST_F(EncodeRawSamplesTest, AFullDiskFailsTheEncodingAndRemovesTheTemporaryFile)
{
    AddProbe("data", 32);
    // Written before the limit is set, since the raw files themselves would exceed it: 100000
    // values of 32 bits are 400000 bytes against a limit of 65536.
    WriteRawFiles(100000, false);
    VelRes res;
    {
        const cctest::FileSizeLimit full(64 * 1024);
        // Without this check, a limit that did not take effect would show up as a puzzling
        // successful encoding.
        ASSERT_TRUE(full.Active());
        res = Encode(false);
    }
    EXPECT_TRUE(HasCode(res, KsErr::RawSdfWriteFailed)) << Texts(res).toStdString();
    EXPECT_FALSE(QFile::exists(TempFile()));
    EXPECT_EQ(finishedCmds, 1);
}

TEST_F(EncodeRawSamplesTest, AbortWaitsForTheRunAndRemovesTheTemporaryFile)
{
    AddProbe("data", 16);
    WriteRawFiles(16, false);
    // A long capture without writing it: a sparse file reads as zero rows.
    {
        QFile raw(RawFiles::SamplesName(samplesFile));
        ASSERT_TRUE(raw.resize(qint64(1) << 30));
    }
    // Encode cannot be used here because it waits for the end of the run, and this test must act
    // while the run is in progress.
    encoder.setFinishedSink([this](std::unique_ptr<KsCmd>) { ++finishedCmds; });
    QFuture<VelRes> run = encoder.Start(77, config, false);
    // The progress moves, then the abort ends the run well before the end of the file.
    for (int i = 0; i < 6000 && encoder.Progress() < 1; ++i)
        encoder.WaitForEnd(10);
    // The loop waits at most 6000 times 10 ms, about a minute. Progress of at least 1 together
    // with IsRunning shows that the abort meets a run at work, not one that is yet to start or
    // already over.
    EXPECT_GE(encoder.Progress(), 1);
    EXPECT_TRUE(encoder.IsRunning());
    encoder.Abort();
    // Checked without any further wait: when Abort returns, the run has ended, the temporary file
    // is gone and the finished command has been posted.
    EXPECT_FALSE(encoder.IsRunning());
    EXPECT_FALSE(QFile::exists(TempFile()));
    EXPECT_EQ(finishedCmds, 1);
    run.waitForFinished();
    const VelRes res = run.result();
    // An abort leaves a text in the result but does not count as an error, so callers cannot tell
    // it from HasError alone.
    EXPECT_TRUE(Texts(res).contains("aborted")) << Texts(res).toStdString();
    EXPECT_FALSE(res.HasError()) << Texts(res).toStdString();

    // A second start while a run is in progress is refused; deleting the encoder mid-run
    // waits for the run instead of leaving it on freed memory.
    auto other = std::make_unique<EncodeRawSamples>();
    // Uses the same large raw file, which keeps this run busy while the second start is tried.
    QFuture<VelRes> second = other->Start(78, config, false);
    const VelRes refused = other->Start(78, config, false).result();
    EXPECT_TRUE(refused.HasError());
    other.reset();
    // The future shares its state with the run and stays valid after the encoder is deleted.
    second.waitForFinished();
    EXPECT_FALSE(QFile::exists(TempFile()));
}

TEST_F(EncodeRawSamplesTest, DisabledOrBypassedEncodingIsNotDue)
{
    const QString ini = QDir(QCoreApplication::applicationDirPath()).filePath("KsDbgCfg.ini");
    // The test writes and then deletes this file beside the executable, so it stops rather than
    // destroy settings that are already there. The folder is known because main creates the
    // QCoreApplication first.
    ASSERT_FALSE(QFile::exists(ini)) << "a debug settings file is in the way";
    EXPECT_TRUE(EncodeRawSamples::EncodingDue(config));
    for (const char* value : {"TRUE", "true", "yes", "1"}) {
        WriteFile(ini, QByteArray("BypassEncoding = ") + value + "\n");
        // The word true counts in either case tested; yes and 1 leave the encoding due.
        const bool bypassed = QByteArray(value).toLower() == "true";
        EXPECT_EQ(EncodeRawSamples::EncodingDue(config), !bypassed) << value;
    }
    // Removed before the last check, so that the false result there comes from the configuration
    // flag and not from the bypass setting.
    QFile::remove(ini);
    config.setDisableWaveEncoding(true);
    EXPECT_FALSE(EncodeRawSamples::EncodingDue(config));
}

} // namespace
