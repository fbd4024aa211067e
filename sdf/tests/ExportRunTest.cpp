/*
 * Runs whole export jobs on small generated sample files and checks the text left on disk, the
 * errors returned and the order of disk syncs. The fixture writes a sample file from one formula,
 * so expected values are computed again instead of being stored. Run configures a job, runs it and
 * returns the result, abort flag, output name and text, which the CSV and VCD helpers then split
 * into values. The rows per piece, the write-back step and the background sync steps are static
 * settings that outlive a test, so a test that changes one puts the old value back.
 */
#include "BusExportTestFiles.h"

#include "base/VelDurable.h"
#include "base/VelMsgBox.h"
#include "base/tests/SyncRecorder.h"
#include "sdf/bus/SdfExportJob.h"
#include "sdf/export/ExportSdfLocal.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

using namespace bustest;

namespace {

// The last sample number is therefore 999, which the range error text and the ranges in the tests
// rely on.
constexpr uint64_t kRows = 1000;

// Signals a (1 bit, toggles every 3 samples), d (8 bits, sample / 5), e (12
// bits, changes every 7 samples) and r (1 bit, set from sample 500 on).
uint64_t ModelValue(uint32_t id, uint64_t s)
{
    // At sample 100 this gives a = 33 & 1 = 1, d = 20 (hex 14), e = 14 * 291 = 4074 (hex fea) and
    // r = 0. From sample 105 on e wraps at 12 bits: 15 * 291 = 4365 becomes 269.
    switch (id) {
    case 1:
        return (s / 3) & 1;
    case 2:
        return (s / 5) & 0xFF;
    case 3:
        return ((s / 7) * 291) & 0xFFF;
    case 4:
        return s >= 500;
    default:
        return 0;
    }
}

// Reads a value change dump without any of the writer's code: the $var
// declarations, then time marks and value changes. Fails the test on a time
// that does not rise or on a change for an undeclared identifier.
struct VcdContent
{
    struct Var
    {
        int width;
        std::string name;
    };
    std::map<std::string, Var> vars;
    // The map sorts by identifier, so the order of declaration is kept here; it is what lines the
    // signals up with the CSV columns.
    std::vector<std::string> order;
    // Pairs of time and value in file order. ValueAt stops at the first later time, so it needs
    // them ascending, which ParseVcd checks as it reads.
    std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> changes;
    // Follows the time marks and not the changes, so a closing mark with no change after it still
    // counts.
    uint64_t lastTime = 0;

    // The last change at or before t wins: with changes (0, 1) and (3, 0), time 2 gives 1 and time
    // 3 gives 0. Before the first change the value reads as 0, and an identifier without changes
    // makes at() throw.
    uint64_t ValueAt(const std::string& id, uint64_t t) const
    {
        uint64_t value = 0;
        for (const auto& c : changes.at(id)) {
            if (c.first > t)
                break;
            value = c.second;
        }
        return value;
    }
};

// Splits at white space, so line breaks in the dump do not matter. Tokens up to $enddefinitions
// are read as declarations, those after it as times and changes.
VcdContent ParseVcd(const QByteArray& text)
{
    VcdContent vcd;
    std::istringstream in(text.toStdString());
    std::string token;
    bool definitions = true;
    bool timeSeen = false;
    uint64_t time = 0;
    while (in >> token) {
        if (definitions) {
            if (token == "$var") {
                std::string type, width, id, name, end;
                in >> type >> width >> id >> name >> end;
                // A reference with a space in it would push $end out of its place and be noticed
                // here.
                EXPECT_EQ(end, "$end");
                vcd.vars[id] = {std::stoi(width), name};
                vcd.order.push_back(id);
            } else if (token == "$enddefinitions") {
                in >> token;
                // The $end that closes the definitions has just been consumed, so the next token
                // belongs to the value part.
                definitions = false;
            }
            continue;
        }
        // These markers only frame the first values, which are read like later changes.
        if (token == "$dumpvars" || token == "$end")
            continue;
        if (token[0] == '#') {
            const uint64_t t = std::stoull(token.substr(1));
            // Equal times fail as well: each mark has to be greater than the one before.
            EXPECT_TRUE(!timeSeen || t > time) << "time " << t << " after " << time;
            time = t;
            timeSeen = true;
            vcd.lastTime = t;
            continue;
        }
        std::string id;
        uint64_t value = 0;
        // A vector is two tokens, such as "b0101 b", while a single bit is one, such as "1a".
        if (token[0] == 'b') {
            in >> id;
            // The highest bit comes first: 0101 runs through 0, 1, 2 and 5. A digit other than 1
            // counts as 0.
            for (size_t i = 1; i < token.size(); ++i)
                value = value * 2 + (token[i] == '1');
        } else {
            value = token[0] == '1';
            id = token.substr(1);
        }
        EXPECT_TRUE(vcd.vars.count(id)) << "undeclared identifier " << id;
        EXPECT_TRUE(timeSeen) << "value change before any time";
        vcd.changes[id].emplace_back(time, value);
    }
    return vcd;
}

// Data rows of a CSV export: the row number and the value texts.
std::vector<QList<QByteArray>> CsvRows(const QByteArray& text, QList<QByteArray>* header = nullptr)
{
    std::vector<QList<QByteArray>> rows;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // The first four lines are names, widths, radixes and an empty line. They go unsplit to
        // the header, since a quoted name may hold a comma.
        if (i < 4) {
            if (header)
                header->append(lines[i]);
            continue;
        }
        // The newline at the end of the file leaves an empty last piece, which is no row.
        if (!lines[i].isEmpty())
            rows.push_back(lines[i].split(','));
    }
    return rows;
}

// Counts rows and can abort or stall at a given row.
class ProbeExport : public ExportSdfLocal
{
public:
    // Gets the number of rows written before this one, counted on across ranges: in "0-99,200-209"
    // row 103 is sample 203.
    std::function<void(ProbeExport&, int)> onRow;
    int rows = 0;

protected:
    // The hook runs before the row is written, and the row is written even if the hook aborts. An
    // abort at row 3 thus leaves four rows.
    void WriteRow() override
    {
        if (onRow)
            onRow(*this, rows);
        ++rows;
        ExportSdfLocal::WriteRow();
    }
};

// Each test gets its own fixture and so a fresh temporary folder with a new run.sdf, and files
// left by one test cannot reach the next.
class ExportRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("run.sdf"));
        // The last number of each signal is its first bit in the 4-byte row, so it has to agree
        // with the packing below: a in bit 0, r in bit 1, d in byte 1, and e in bytes 2 and 3 with
        // the low byte first.
        ASSERT_EQ(WriteSdf(path, {{1, "a", 1, 0}, {2, "d", 8, 8}, {3, "e", 12, 16}, {4, "r", 1, 1}}, 4, kRows,
                           [](uint64_t s, uint8_t* row) {
                               row[0] = uint8_t(ModelValue(1, s) | ModelValue(4, s) << 1);
                               row[1] = uint8_t(ModelValue(2, s));
                               row[2] = uint8_t(ModelValue(3, s));
                               row[3] = uint8_t(ModelValue(3, s) >> 8);
                           }),
                  0);
    }

    // The output name and text stay empty when the job reports no file, which is how the tests
    // tell that nothing was put in place.
    struct Outcome
    {
        VelRes result;
        bool aborted = false;
        QString output;
        QByteArray text;
    };

    // An empty id list stands for all signals and an empty file name for the fixture's run.sdf. A
    // test passes its own export to hook into the rows.
    Outcome Run(int format, const QString& ranges, const QList<int32_t>& ids = {}, int radix = 1,
                ExportSdfLocal* exportSdf = nullptr, const QString& file = QString())
    {
        SdfExportJob job(exportSdf);
        // The job has an export to configure even when the caller passed none.
        ExportSdfLocal* e = job.GetExport();
        e->SetFormat(format);
        e->SetRadix(radix);
        e->SetOutputFolder(dir.path());
        // The output name still carries the input's suffix; the writer replaces it, giving run.csv
        // or run.vcd.
        e->SetOutputName(QStringLiteral("run.sdf"));
        e->SetSignalSelection(ids.isEmpty() ? ExportSdf::AllSignals : ExportSdf::SelectedSignals);
        job.SetFileName(file.isEmpty() ? path : file);
        job.SetSignalIds(ids);
        job.SetRanges(ranges);
        Outcome outcome;
        outcome.result = job.Run(&outcome.aborted);
        outcome.output = job.OutputFileName();
        // The text is read while the fixture's folder still exists, so callers can compare it
        // without opening the file again.
        if (!outcome.output.isEmpty())
            outcome.text = ReadAll(outcome.output);
        return outcome;
    }

    static QString Errors(Outcome& o) { return o.result.ToString(); }

    QTemporaryDir dir;
    QString path;
};

TEST_F(ExportRunTest, CsvOfEverySampleHasOneRowPerSampleNumberedFromZero)
{
    Outcome o = Run(Export::Csv, QStringLiteral("100-104"));
    ASSERT_FALSE(o.result.HasError()) << Errors(o).toStdString();
    EXPECT_EQ(o.output, dir.filePath(QStringLiteral("run.csv")));
    QByteArray expected = "# Sample Nr,a,d,e,r\n# -,1,8,12,1\n# -,hex,hex,hex,hex\n\n";
    // Values are padded to whole bytes, so the 12 bits of e take four digits, while a single bit
    // takes one. The first row reads "0,1,14,0fea,0": the row number counts from the start of the
    // range, not of the file.
    for (uint64_t s = 100; s <= 104; ++s) {
        expected += QStringLiteral("%1,%2,%3,%4,%5\n")
                        .arg(s - 100)
                        .arg(ModelValue(1, s))
                        .arg(ModelValue(2, s), 2, 16, QLatin1Char('0'))
                        .arg(ModelValue(3, s), 4, 16, QLatin1Char('0'))
                        .arg(ModelValue(4, s))
                        .toLatin1();
    }
    EXPECT_EQ(o.text, expected);
}

TEST_F(ExportRunTest, CsvOfChangesHasARowAtTheStartAndAtEveryChange)
{
    // The ids are given against their order in the file, to see that the columns follow the list.
    Outcome o = Run(Export::CsvOfChanges, QStringLiteral("100-130"), {3, 2});
    ASSERT_FALSE(o.result.HasError()) << Errors(o).toStdString();
    QList<QByteArray> header;
    const auto rows = CsvRows(o.text, &header);
    EXPECT_EQ(header[0], QByteArray("# Sample Nr,e,d"));
    std::vector<uint64_t> expectedOffsets = {0};
    // d changes where the sample divides by 5 and e where it divides by 7, so the offsets are 0,
    // 5, 10, 12, 15, 19, 20, 25, 26 and 30. Sample 105 changes both and still gives one row.
    for (uint64_t s = 101; s <= 130; ++s) {
        if (ModelValue(2, s) != ModelValue(2, s - 1) || ModelValue(3, s) != ModelValue(3, s - 1))
            expectedOffsets.push_back(s - 100);
    }
    ASSERT_EQ(rows.size(), expectedOffsets.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint64_t s = 100 + expectedOffsets[i];
        EXPECT_EQ(rows[i][0].toULongLong(), expectedOffsets[i]);
        EXPECT_EQ(rows[i][1].toULongLong(nullptr, 16), ModelValue(3, s)) << s;
        EXPECT_EQ(rows[i][2].toULongLong(nullptr, 16), ModelValue(2, s)) << s;
    }
}

// The VCD, read back by a reader of its own, holds at every time the values
// that the CSV of the same ranges holds in the row of that number; across
// several ranges the time goes on rising.
TEST_F(ExportRunTest, VcdReadsBackValueForValueLikeTheCsvAcrossRanges)
{
    // The ranges hold 100, 121, 10 and 1 samples, 232 rows in all, so the last VCD time is 231.
    // The final range goes back to sample 3, yet time has to go on rising.
    const QString ranges = QStringLiteral("0-99,400-520,990-999,3");
    Outcome vcdRun = Run(Export::Vcd, ranges, {}, 0);
    ASSERT_FALSE(vcdRun.result.HasError()) << Errors(vcdRun).toStdString();
    EXPECT_EQ(vcdRun.output, dir.filePath(QStringLiteral("run.vcd")));
    // Radix 0 writes binary texts, which is why the cells are read in base 2 below.
    Outcome csvRun = Run(Export::Csv, ranges, {}, 0);
    ASSERT_FALSE(csvRun.result.HasError());

    const VcdContent vcd = ParseVcd(vcdRun.text);
    ASSERT_EQ(vcd.order.size(), 4u);
    EXPECT_EQ(vcd.vars.at("a").name, "a");
    // Identifiers are given by position, so "c" is the third signal, the 12-bit e.
    EXPECT_EQ(vcd.vars.at("c").width, 12);
    const auto rows = CsvRows(csvRun.text);
    ASSERT_EQ(rows.size(), 100u + 121u + 10u + 1u);
    EXPECT_EQ(vcd.lastTime, rows.size() - 1);
    // Rows are matched by their place in the file, and times without a mark in the VCD are
    // compared too, so a missing change shows up at the first row it affects.
    for (size_t t = 0; t < rows.size(); ++t) {
        for (size_t i = 0; i < vcd.order.size(); ++i) {
            ASSERT_EQ(vcd.ValueAt(vcd.order[i], t), rows[t][int(i) + 1].toULongLong(nullptr, 2))
                << "time " << t << " signal " << vcd.order[i];
        }
    }
}

// Formatted in pieces on several threads, a CSV or VCD is byte for byte the
// one formatted on one thread (but for the VCD's date line).
TEST_F(ExportRunTest, ExportsInPiecesEqualExportsOnOneThread)
{
    const uint64_t saved = ExportSdfLocal::PieceRows();
    const QString ranges = QStringLiteral("0-999,17-530,998-999,40,600-610");
    for (int format : {int(Export::Csv), int(Export::Vcd)}) {
        // Zero rows per piece gives the export on one thread that the others are held against.
        ExportSdfLocal::SetPieceRows(0);
        const QByteArray single = Run(format, ranges, {}, 1).text;
        // Cutting at the first newline drops the VCD's date line, which may differ between runs.
        // For a CSV it drops the line of names.
        const QByteArray body = single.mid(single.indexOf('\n'));
        // The sizes leave uneven ends: in the range of 1000 rows, 7 leaves a last piece of 6 rows,
        // 64 one of 40 and 999 one of a single row.
        for (uint64_t rows : {1, 7, 64, 999}) {
            ExportSdfLocal::SetPieceRows(rows);
            Outcome pieces = Run(format, ranges, {}, 1);
            ASSERT_FALSE(pieces.result.HasError()) << Errors(pieces).toStdString();
            EXPECT_EQ(pieces.text.mid(pieces.text.indexOf('\n')), body)
                << format << ": " << rows << " rows per piece";
        }
        if (format == Export::Csv) {
            // Overlapping ranges are not merged: samples 17 to 530 are written again as 514 more
            // rows.
            EXPECT_EQ(CsvRows(single).size(), 1000u + 514u + 2u + 1u + 11u);
        }
    }
    ExportSdfLocal::SetPieceRows(saved);
}

TEST_F(ExportRunTest, RangesBeyondTheLastSampleAreRefusedWithTheRangeErrorBox)
{
    QStringList boxes;
    QObject::connect(VelMsgBox::Instance(), &VelMsgBox::MessageChannel,
                     [&](const QString& text) { boxes << text; });
    struct Case
    {
        const char* ranges;
        quint32 code;
    };
    // 990 exists but 1005 does not, so the end is at fault; 1000 is one past the last sample, so
    // the start is. In the third case a good first range does not save the export, and no file is
    // made.
    for (const Case& c :
         {Case{"990-1005", SdfExportJob::ErrorRangeEnd}, Case{"1000", SdfExportJob::ErrorRangeStart},
          Case{"5-10,1000-1001", SdfExportJob::ErrorRangeStart}}) {
        boxes.clear();
        Outcome o = Run(Export::Csv, QLatin1String(c.ranges));
        ASSERT_TRUE(o.result.HasError()) << c.ranges;
        EXPECT_EQ(o.result.At(0)->getCode(), c.code) << c.ranges;
        EXPECT_EQ(boxes, QStringList(QStringLiteral(
                             "The selected samples are exceeding the last sample number, which is 999.")));
        EXPECT_TRUE(o.output.isEmpty());
    }
    // A range that ends before it starts is refused as such, without the box.
    boxes.clear();
    Outcome reversed = Run(Export::Csv, QStringLiteral("0-5,20-10"));
    ASSERT_TRUE(reversed.result.HasError());
    // The code is the same as for a start beyond the last sample, so the message text and the
    // missing box tell the two apart.
    EXPECT_EQ(reversed.result.At(0)->getCode(), SdfExportJob::ErrorRangeStart);
    EXPECT_TRUE(Errors(reversed).contains(QLatin1String("The range 20-10 of")))
        << Errors(reversed).toStdString();
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_TRUE(reversed.output.isEmpty());
    // The slot refers to the local list, so it must not stay connected after the test. With null
    // for receiver and slot, this breaks every connection to the signal, not just this one.
    QObject::disconnect(VelMsgBox::Instance(), &VelMsgBox::MessageChannel, nullptr, nullptr);
}

TEST_F(ExportRunTest, RangeTextsSingleSamplesAndRepeatedSignals)
{
    // Empty parts are skipped and "1-2-3" is dropped for having three numbers, which leaves 7-9,
    // 12 and x-3. A last of -1 marks a single sample.
    const QList<ExportRange> parsed = SdfExportJob::ParseRanges(QStringLiteral(",,7-9,,12,x-3,1-2-3"));
    ASSERT_EQ(parsed.size(), 3);
    EXPECT_EQ(parsed[0].first, 7u);
    EXPECT_EQ(parsed[0].last, 9);
    EXPECT_EQ(parsed[1].first, 12u);
    EXPECT_EQ(parsed[1].last, -1);
    EXPECT_EQ(parsed[2].first, 0u); // text that is no number reads as 0
    EXPECT_EQ(parsed[2].last, 3);

    // A repeated id gives one column, at its first place. At sample 5, d is 5 / 5 = 1 and a is (5
    // / 3) & 1 = 1, hence "0,01,1".
    Outcome single = Run(Export::Csv, QStringLiteral("5"), {2, 2, 1});
    ASSERT_FALSE(single.result.HasError()) << Errors(single).toStdString();
    EXPECT_TRUE(single.text.startsWith("# Sample Nr,d,a\n"));
    EXPECT_TRUE(single.text.endsWith("\n\n0,01,1\n")) << single.text.constData();

    // Without this the file of the run above would still be there, and the check that no file was
    // made would fail.
    QFile::remove(single.output);
    Outcome none = Run(Export::Csv, QString());
    EXPECT_FALSE(none.result.HasError());
    EXPECT_TRUE(none.output.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("run.csv"))));
}

// An aborted export leaves no file of its own: an earlier file of the name
// stays as it was.
TEST_F(ExportRunTest, AbortEndsTheRangeBeingExportedOnly)
{
    const QString earlier = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(WriteAll(earlier, "earlier\n"));
    for (bool inLast : {false, true}) {
        auto* e = new ProbeExport;
        int written = 0;
        e->onRow = [inLast, &written](ProbeExport& self, int row) {
            written = row + 1;
            // Rows count on across ranges, so 3 is the fourth row of the first range and 103 the
            // fourth of the second.
            if (row == (inLast ? 103 : 3))
                self.Abort();
        };
        Outcome o = Run(Export::Csv, QStringLiteral("0-99,200-209"), {1}, 1, e);
        ASSERT_FALSE(o.result.HasError()) << Errors(o).toStdString();
        if (inLast) {
            EXPECT_TRUE(o.aborted);
            EXPECT_EQ(written, 100 + 4);
            EXPECT_TRUE(o.output.isEmpty());
            EXPECT_EQ(ReadAll(earlier), QByteArray("earlier\n"));
        } else {
            EXPECT_FALSE(o.aborted);
            const auto rows = CsvRows(o.text);
            // The first range keeps its four rows and the second is exported whole. Its last row
            // is numbered 9 because numbering starts again with each range.
            EXPECT_EQ(rows.size(), 4u + 10u);
            EXPECT_EQ(rows.back()[0], QByteArray("9"));
            EXPECT_EQ(o.output, earlier);
            // The finished export has replaced the earlier file, so it is put back for the next
            // round.
            ASSERT_TRUE(WriteAll(earlier, "earlier\n"));
        }
    }
    // Stop ends every range; the staging folder goes with the partial file.
    auto* e = new ProbeExport;
    int written = 0;
    e->onRow = [&written](ProbeExport& self, int row) {
        written = row + 1;
        if (row == 3)
            self.Stop();
    };
    Outcome stopped = Run(Export::Csv, QStringLiteral("0-99,200-209,300"), {1}, 1, e);
    EXPECT_TRUE(stopped.aborted);
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(stopped.output.isEmpty());
    EXPECT_EQ(ReadAll(earlier), QByteArray("earlier\n"));
    // Hidden entries are listed too, so a staging folder left behind would show up whatever its
    // name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("run.csv"), QStringLiteral("run.sdf")}));
}

TEST_F(ExportRunTest, ProgressIsReportedEvery100MsWhileTheExportRuns)
{
    auto* e = new ProbeExport;
    // The two pauses stretch the run to at least 500 ms; a thousand rows alone could be done
    // before the first report is due.
    e->onRow = [](ProbeExport&, int row) {
        if (row == 0 || row == 500)
            QThread::msleep(250);
    };
    std::vector<double> seen;
    QObject::connect(e, &ExportSdf::Progress, [&](double percent) { seen.push_back(percent); });
    Outcome o = Run(Export::Csv, QStringLiteral("0-999"), {1}, 1, e);
    ASSERT_FALSE(o.result.HasError());
    // About five reports fit into the pauses, but asking for two keeps the test steady on a busy
    // machine.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0.0);
    EXPECT_LE(seen.back(), 100.0);
    EXPECT_GT(seen.back(), 0.0);
}

// The export's text goes to the disk a step at a time while it is written, its data synced in
// the background every few steps, and the sync before the finished file takes its name comes
// after the last step and the last background sync and covers the whole file.
TEST_F(ExportRunTest, AnExportGoesToTheDiskAsItGrowsAndIsSyncedWholeBeforeItTakesItsName)
{
    constexpr qint64 kStep = 256 << 10;
    // From row 100000 on a line such as "262143,0,14,0fea" takes 17 bytes with its newline. Those
    // 162144 rows alone give 2756448 bytes, more than the 8 steps (2097152 bytes) asked for below.
    constexpr uint64_t kBigRows = 1 << 18;
    const QString big = dir.filePath(QStringLiteral("big.sdf"));
    ASSERT_EQ(WriteSdf(big, {{1, "a", 1, 0}, {2, "d", 8, 8}, {3, "e", 12, 16}}, 4, kBigRows,
                       [](uint64_t s, uint8_t* row) {
                           row[0] = uint8_t(ModelValue(1, s));
                           row[1] = uint8_t(ModelValue(2, s));
                           row[2] = uint8_t(ModelValue(3, s));
                           row[3] = uint8_t(ModelValue(3, s) >> 8);
                       }),
              0);
    // Pieces of text smaller than the writer's buffer: the file then grows by a buffer at a time.
    const uint64_t pieceRows = ExportSdfLocal::PieceRows();
    // At 17 bytes a row, 4096 rows come to at most about 70 KB, well below the 1 MiB buffer.
    ExportSdfLocal::SetPieceRows(4096);
    VelDurable::SetWriteBackStep(kStep);
    synctest::SyncRecorder recorder;
    Outcome o = Run(Export::Csv, QStringLiteral("0-%1").arg(kBigRows - 1), {}, 1, nullptr, big);
    // The settings go back before the first assertion, since a failing ASSERT leaves the test at
    // once.
    VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
    ExportSdfLocal::SetPieceRows(pieceRows);
    ASSERT_FALSE(o.result.HasError()) << Errors(o).toStdString();
    ASSERT_GT(o.text.size(), 8 * kStep);

    // Written under the same name in a folder of its own, which is gone by now.
    auto written = [&](const QString& path) {
        return QFileInfo(path).fileName() == QFileInfo(o.output).fileName() &&
               QFileInfo(path).absolutePath() != QFileInfo(o.output).absolutePath();
    };
    QList<synctest::WriteOut> outs;
    for (const synctest::WriteOut& out : recorder.WriteOuts()) {
        if (written(out.path))
            outs.append(out);
    }
    // 1 MiB over 256 KiB is 4 steps, the most by which one flushed buffer moves the file on.
    const int kBufferSteps = int((qint64(1) << 20) / kStep);
    // Comparing the joined faults with an empty text makes a failure print each of them.
    EXPECT_EQ(synctest::WriteBackFaults(outs, 0, kStep, kBufferSteps, o.text.size()).join("\n").toStdString(),
              "");
    ASSERT_FALSE(outs.isEmpty());
    QList<synctest::Sync> all;
    QList<synctest::Sync> syncs; // the job's own
    for (const synctest::Sync& sync : recorder.Syncs()) {
        if (!sync.folder && written(sync.path)) {
            all.append(sync);
            // The thread name separates the background syncs from the one the job makes itself
            // before the file takes its name.
            if (sync.thread != VelDurable::WriteBack::kThreadName)
                syncs.append(sync);
        }
    }
    EXPECT_EQ(synctest::BackgroundSyncFaults(all, 0, kStep, VelDurable::BackgroundSyncSteps(), 1)
                  .join("\n")
                  .toStdString(),
              "");
    ASSERT_EQ(syncs.size(), 1);
    EXPECT_GT(syncs[0].order, outs.back().order);
    EXPECT_EQ(syncs[0].size, o.text.size());
}

// The sync by the file's name that puts a finished export in place no longer learns that a
// background sync found the disk refusing its bytes: the export fails, and its file takes no name.
TEST_F(ExportRunTest, AnExportWhoseBackgroundSyncTheDiskRefusedFailsAndTakesNoName)
{
    // The 1000 rows come to almost 16 KB, several steps of 4096 bytes. With a sync due after each
    // step, the background thread is sure to have work.
    VelDurable::SetWriteBackStep(4096);
    VelDurable::SetBackgroundSyncSteps(1);
    synctest::SyncRecorder recorder;
    recorder.FailOn(VelDurable::WriteBack::kThreadName);
    Outcome o = Run(Export::Csv, QStringLiteral("0-%1").arg(kRows - 1));
    VelDurable::SetBackgroundSyncSteps(VelDurable::kDefaultBackgroundSyncSteps);
    VelDurable::SetWriteBackStep(VelDurable::kDefaultWriteBackStep);
    EXPECT_TRUE(o.result.HasError());
    EXPECT_TRUE(o.output.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("run.csv"))));
    const QList<synctest::Sync> syncs = recorder.Syncs();
    // Shows that the background thread did sync; without this, the export could have failed for
    // another reason and the test would still pass.
    EXPECT_TRUE(std::any_of(syncs.begin(), syncs.end(), [](const synctest::Sync& sync) {
        return sync.thread == VelDurable::WriteBack::kThreadName;
    }));
}

// On the export's own thread the cut is seen as its reads fail; in pieces,
// as the pieces' decoders cannot open the file again (the VCD's first row
// is written before the pieces begin).
TEST_F(ExportRunTest, AFileCutShortDuringTheExportEndsItWithAReadError)
{
    struct Case
    {
        int format;
        uint64_t pieceRows;
        int cutAtRow;
        const char* error;
    };
    // The texts differ on purpose: each proves that its own way of noticing the cut was taken, not
    // just that some error came up.
    const Case cases[] = {{Export::Csv, 0, 100, "cut short"},
                          {Export::Vcd, 4096, 0, "could not be read again"}};
    const uint64_t saved = ExportSdfLocal::PieceRows();
    for (const Case& c : cases) {
        // A signal that changes on every row spreads over several blocks, read one after the other.
        const QString cut = dir.filePath(QStringLiteral("cut.sdf"));
        ASSERT_EQ(
            WriteSdf(cut, {{1, "c", 8, 0}}, 1, 300000, [](uint64_t s, uint8_t* row) { row[0] = uint8_t(s); }),
            0);
        ExportSdfLocal::SetPieceRows(c.pieceRows);
        auto* e = new ProbeExport;
        e->onRow = [&cut, &c](ProbeExport&, int row) {
            // Another process cuts the file down to its header.
            if (row == c.cutAtRow) {
                // The header stays intact, so the file still looks like a sample file but has lost
                // its samples.
                EXPECT_TRUE(QFile::resize(cut, Sdf::HeaderAreaSize));
            }
        };
        Outcome o = Run(c.format, QStringLiteral("0-299999"), {1}, 1, e, cut);
        ASSERT_TRUE(o.result.HasError()) << c.format;
        EXPECT_TRUE(Errors(o).contains(QLatin1String(c.error))) << Errors(o).toStdString();
        EXPECT_TRUE(o.output.isEmpty());
    }
    ExportSdfLocal::SetPieceRows(saved);
}

TEST_F(ExportRunTest, MissingAndForeignFilesUnknownSignalsAndFormatsGiveClearErrors)
{
    // Exists and can be read, but its content is no sample data, unlike the missing file of the
    // first case.
    ASSERT_TRUE(WriteAll(dir.filePath(QStringLiteral("text.sdf")), QByteArray(3000, 'y')));
    struct Case
    {
        const char* what;
        QString file;
        int format;
        QList<int32_t> ids;
        const char* text;
    };
    // Signal 1 exists, so the third case also shows that one known id does not make up for an
    // unknown one.
    const Case cases[] = {
        {"missing", dir.filePath(QStringLiteral("none.sdf")), Export::Csv, {}, "does not exist"},
        {"foreign", dir.filePath(QStringLiteral("text.sdf")), Export::Csv, {}, "not a sample-data file"},
        {"unknown signal", path, Export::Csv, {1, 66}, "Signal id 66 is not defined"},
        {"no writer", path, 7, {}, "Export format 7 has no writer."},
    };
    for (const Case& c : cases) {
        Outcome o = Run(c.format, QStringLiteral("0-10"), c.ids, 1, nullptr, c.file);
        ASSERT_TRUE(o.result.HasError()) << c.what;
        EXPECT_TRUE(Errors(o).contains(QLatin1String(c.text))) << c.what << ": " << Errors(o).toStdString();
    }
    // An output folder that does not exist.
    SdfExportJob job;
    // This job is set up by hand because Run always uses the fixture's existing folder.
    job.GetExport()->SetFormat(Export::Csv);
    job.GetExport()->SetOutputFolder(dir.filePath(QStringLiteral("no/such/folder")));
    job.SetFileName(path);
    job.SetRanges(QStringLiteral("0-3"));
    bool aborted = false;
    VelRes r = job.Run(&aborted);
    EXPECT_TRUE(r.HasError());
    EXPECT_TRUE(r.ToString().contains(QLatin1String("cannot be created"))) << r.ToString().toStdString();
}

} // namespace
