/*
 * Checks the text that SdfExportJob writes against text built by plain row loops, for CSV, CSV of
 * changes and VCD. A test first writes a capture to the fixture's path; ExpectOracle then reads
 * the records back through the decoder into a Model, renders the expected texts from it and runs
 * the export over the same range. Both sides thus start from the same written file, so the
 * comparison is about rendering and row order, not about what the encoder stored. The piece size
 * is a static setting of ExportSdfLocal, which ExpectOracle changes and puts back.
 */
#include "BusExportTestFiles.h"

#include "sdf/bus/SdfExportJob.h"
#include "sdf/export/ExportSdfLocal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace bustest;

// The export's text against the row loops it used to run, written here over
// the decoder's records (ValueAt at the range's first sample, then Next):
// every record in file order, also where sample numbers repeat or go back.
namespace {

// The two vectors run in parallel: records[i] belongs to sigs[i], so a signal without records
// still needs its empty entry.
struct Model
{
    std::vector<Sig> sigs;
    std::vector<Records> records; // per signal, from the range's first sample on
};

// Digits come in whole bytes, highest first, so the width is rounded up: 13 bits give (13 + 7) / 8
// = 2 bytes, and 0x1A5 becomes "01a5". A single bit is one digit, not two. Widths above 64 would
// shift past the value's type.
std::string Hex(uint64_t value, uint32_t width)
{
    if (width == 1)
        return std::string(1, char('0' + (value & 1)));
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = (width + 7) / 8; i-- > 0;) {
        text.push_back(digits[(value >> (8 * i + 4)) & 0xF]);
        text.push_back(digits[(value >> (8 * i)) & 0xF]);
    }
    return text;
}

// Leading zeros are kept: value 5 in 5 bits with id 'd' gives "b00101 d", while a single bit has
// neither prefix nor space, as in "1a".
std::string VcdLine(uint64_t value, uint32_t width, char id)
{
    std::string line;
    if (width == 1) {
        line.push_back(char('0' + (value & 1)));
    } else {
        line.push_back('b');
        for (uint32_t b = width; b-- > 0;)
            line.push_back(char('0' + ((value >> b) & 1)));
        line.push_back(' ');
    }
    line.push_back(id);
    line.push_back('\n');
    return line;
}

// The CSV of every sample of [first, last], as the export's row loop made it.
std::string CsvOfEverySample(const Model& m, uint64_t first, uint64_t last)
{
    const size_t n = m.sigs.size();
    // Here at[i] is the record in force, and applied[i] is the sample number of the record last
    // copied to value[i]; UINT64_MAX stands for none yet.
    std::vector<size_t> at(n, 0);
    std::vector<uint64_t> value(n, 0), applied(n, UINT64_MAX);
    std::string text;
    // Starting at first makes the first row load its values; later rows look at the records only
    // when one is due.
    uint64_t nextEvent = first;
    for (uint64_t current = first; current <= last; ++current) {
        if (current >= nextEvent) {
            nextEvent = UINT64_MAX;
            for (size_t i = 0; i < n; ++i) {
                const Records& r = m.records[i];
                // Looks one record ahead and stops at the first later number. Of records at 5, 5
                // and 7, sample 5 ends on the second; a record that falls back, such as 8 after
                // 10, is passed over or taken together with the 10.
                while (at[i] + 1 < r.size() && r[at[i] + 1].first <= current)
                    ++at[i];
                // The record at index 0 is taken without comparing its number with current, so a
                // signal has its first value from the first row on. One with no records stays 0.
                if (at[i] < r.size() && applied[i] != r[at[i]].first) {
                    value[i] = r[at[i]].second;
                    applied[i] = r[at[i]].first;
                }
                if (at[i] + 1 < r.size())
                    nextEvent = std::min(nextEvent, r[at[i] + 1].first);
            }
        }
        text += std::to_string(current - first) + ',';
        for (size_t i = 0; i < n; ++i)
            text += Hex(value[i], m.sigs[i].width) + (i + 1 < n ? "," : "\n");
    }
    return text;
}

// The rows of a VCD (vcd) or a CSV of changes of [first, last].
std::string Changes(const Model& m, uint64_t first, uint64_t last, bool vcd)
{
    const size_t n = m.sigs.size();
    // Unlike in CsvOfEverySample, at[i] is the next record not yet taken. changed holds for one
    // row, applied for the rest of the text.
    std::vector<size_t> at(n, 0);
    std::vector<uint64_t> value(n, 0);
    std::vector<bool> changed(n, false), applied(n, false);
    std::string text;
    auto row = [&](uint64_t current, bool dump) {
        for (size_t i = 0; i < n; ++i) {
            // Only the first row can meet a number below current, namely a value that began before
            // the range; later rows use the smallest pending number as current.
            if (at[i] < m.records[i].size() && m.records[i][at[i]].first <= current) {
                value[i] = m.records[i][at[i]].second;
                changed[i] = true;
                applied[i] = true;
            }
        }
        const uint64_t number = current - first;
        if (!vcd) {
            // A signal without a value yet has an empty text.
            text += std::to_string(number) + ',';
            for (size_t i = 0; i < n; ++i)
                text +=
                    (applied[i] ? Hex(value[i], m.sigs[i].width) : std::string()) + (i + 1 < n ? "," : "\n");
        } else if (dump) {
            text += "#" + std::to_string(number) + "\n$dumpvars\n";
            // The dump lists the signals without a value too, as 0. Ids are letters by position,
            // so the signals must be in the order in which the export assigns its ids.
            for (size_t i = 0; i < n; ++i)
                text += VcdLine(value[i], m.sigs[i].width, char('a' + i));
            text += "$end\n\n";
        } else {
            text += "#" + std::to_string(number) + "\n";
            for (size_t i = 0; i < n; ++i) {
                if (changed[i])
                    text += VcdLine(value[i], m.sigs[i].width, char('a' + i));
            }
        }
        std::fill(changed.begin(), changed.end(), false);
        // One step per call is what gives a repeated number its own rows: records at 5, 5 and 7
        // make two rows numbered 5. It has to follow the output and use the same test as the loop
        // above, so that just the records taken are passed.
        for (size_t i = 0; i < n; ++i) {
            if (at[i] < m.records[i].size() && m.records[i][at[i]].first <= current)
                ++at[i];
        }
    };
    row(first, true);
    // This value only lets the loop start; next replaces it before a row is made. A second record
    // at first therefore still gets a row, numbered 0, if the range has more than one sample.
    uint64_t current = first + 1;
    uint64_t rowNumber = 1;
    while (current <= last) {
        bool any = false;
        uint64_t next = 0;
        // The minimum over the pending records may lie below current when numbers fall, and the
        // text then goes back with them.
        for (size_t i = 0; i < n; ++i) {
            if (at[i] < m.records[i].size() && (!any || m.records[i][at[i]].first < next)) {
                next = m.records[i][at[i]].first;
                any = true;
            }
        }
        if (!any || next > last)
            break;
        current = next;
        row(current, false);
        rowNumber = current - first + 1;
    }
    // Closes the VCD with the range's end unless the last row is already there. For range 0 to 9
    // with the last row at 7, rowNumber is 8 and "#9" follows; with a row at 9 it is 10 and
    // nothing is added.
    if (vcd && last - first >= rowNumber)
        text += "#" + std::to_string(last - first) + "\n";
    return text;
}

class ExportOracleTest : public ::testing::Test
{
protected:
    // Rows with their own sample numbers.
    int WriteStamped(const std::vector<Sig>& sigs, uint32_t rowWidth, const std::vector<uint8_t>& rows,
                     const std::vector<uint64_t>& samples)
    {
        SampleSignalMap map;
        FillSignalMap(sigs, &map);
        SdfInfoRecord info;
        SignalDataBaseEncoderForSamples enc;
        enc.SetFileName(path);
        enc.SetRowWidth(rowWidth);
        enc.SetTimestampedRows(true);
        enc.SetSignalMap(&map);
        enc.SetInfo(&info);
        // A value of its own, so that a failed Open can be told from a failed Finish.
        if (enc.Open(false) != 0)
            return -100;
        enc.AddSamplesWithTimestamps(rows.data(), samples.data(), samples.size());
        enc.Flush();
        // The highest number need not be the last one: samples 4, 6, 5 give 7. There must be at
        // least one sample, since the iterator is dereferenced.
        info.rowCount = *std::max_element(samples.begin(), samples.end()) + 1;
        info.captureCount = 1;
        SdfCloseOptions o;
        o.SetDefaults();
        return enc.Finish(o);
    }

    Model Read(const std::vector<Sig>& sigs, uint64_t first)
    {
        Model m;
        m.sigs = sigs;
        SignalDataBaseDecoder dec;
        // An ASSERT can't be used in a function that returns a value, so a failed Open is recorded
        // and the loop goes on.
        EXPECT_EQ(dec.Open(SdfFileLocal(path)), 0);
        for (const Sig& s : sigs) {
            Records r;
            ValueRequest request;
            request.signalId = s.id;
            request.sample = first;
            // The order of Next is kept as it comes, without sorting or merging, because the loops
            // above depend on file order. A null from ValueAt leaves the signal's list empty.
            for (SignalValue* v = dec.ValueAt(request); v; v = dec.Next())
                r.emplace_back(v->Sample(), ValueOf(v));
            m.records.push_back(r);
        }
        return m;
    }

    // The export's text after its header: after the four CSV header lines, or
    // after the VCD's definitions.
    std::string Export(int format, uint64_t first, uint64_t last)
    {
        SdfExportJob job;
        job.GetExport()->SetFormat(format);
        job.GetExport()->SetRadix(1);
        job.GetExport()->SetOutputFolder(dir.path());
        job.GetExport()->SetOutputName(QStringLiteral("oracle.sdf"));
        job.SetFileName(path);
        job.SetRanges(QStringLiteral("%1-%2").arg(first).arg(last));
        bool aborted = false;
        VelRes result = job.Run(&aborted);
        EXPECT_FALSE(result.HasError()) << result.ToString().toStdString();
        const std::string text = ReadAll(job.OutputFileName()).toStdString();
        if (format == Export::Vcd) {
            const std::string end = "$enddefinitions $end\n\n";
            return text.substr(text.find(end) + end.size());
        }
        size_t at = 0;
        for (int line = 0; line < 4; ++line)
            at = text.find('\n', at) + 1;
        return text.substr(at);
    }

    // Shows both texts around their first difference, from at most 120 characters before it: a
    // difference at 500 prints from 380. If one text is a prefix of the other, the position is the
    // shorter length, so substr stays in range.
    static std::string Diff(const std::string& a, const std::string& b)
    {
        size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        const size_t from = i > 120 ? i - 120 : 0;
        return "at " + std::to_string(i) + "\nexport: " + a.substr(from, 200) +
               "\noracle: " + b.substr(from, 200);
    }
    // Every format, on the export's own thread and in pieces of a few sizes
    // (pieces only with regular: a piece cannot know that a sample number
    // went back before it).
    void ExpectOracle(const std::vector<Sig>& sigs, uint64_t first, uint64_t last, bool regular = true)
    {
        const Model m = Read(sigs, first);
        const std::string csv = CsvOfEverySample(m, first, last);
        const std::string changes = Changes(m, first, last, false);
        const std::string vcd = Changes(m, first, last, true);
        // The setting outlives the test, so it is restored at the end. The checks in between are
        // EXPECTs, which don't return early, so that line is reached after a mismatch too.
        const uint64_t saved = ExportSdfLocal::PieceRows();
        for (uint64_t pieceRows : {uint64_t(0), uint64_t(4099)}) {
            if (pieceRows && !regular)
                break;
            ExportSdfLocal::SetPieceRows(pieceRows);
            const std::string got = Export(Export::Csv, first, last);
            EXPECT_TRUE(got == csv) << "CSV, " << pieceRows << " rows per piece " << Diff(got, csv);
            const std::string gotChanges = Export(Export::CsvOfChanges, first, last);
            EXPECT_TRUE(gotChanges == changes)
                << "CSV of changes, " << pieceRows << " rows per piece " << Diff(gotChanges, changes);
            const std::string gotVcd = Export(Export::Vcd, first, last);
            EXPECT_TRUE(gotVcd == vcd) << "VCD, " << pieceRows << " rows per piece " << Diff(gotVcd, vcd);
        }
        ExportSdfLocal::SetPieceRows(saved);
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("oracle.sdf"));
};

// Busy and quiet signals over several blocks and many tiles and batches, a
// range that starts and ends inside blocks.
TEST_F(ExportOracleTest, RegularCapturesEqualTheRowLoops)
{
    const std::vector<Sig> sigs = {{1, "clk", 1, 0}, {2, "rnd", 1, 1},   {3, "slow", 1, 2},
                                   {4, "bus", 5, 3}, {5, "wide", 13, 8}, {6, "rare", 1, 21}};
    std::mt19937_64 rng(3);
    ASSERT_EQ(WriteSdf(path, sigs, 3, 140000,
                       [&](uint64_t s, uint8_t* row) {
                           uint32_t bits = uint32_t(s & 1) | uint32_t(rng() & 1) << 1 |
                                           uint32_t((s >> 11) & 1) << 2 | uint32_t((s / 3) & 31) << 3 |
                                           uint32_t(rng() & 0x1FFF) << 8;
                           // A pulse of one sample, at 7, 30007, 60007 and so on; the bit above
                           // the 13 bits of "wide".
                           bits |= uint32_t(s % 30000 == 7) << 21;
                           row[0] = uint8_t(bits);
                           row[1] = uint8_t(bits >> 8);
                           row[2] = uint8_t(bits >> 16);
                       }),
              0);
    ExpectOracle(sigs, 0, 139999);
    // Sample 30001 lies inside a run of "bus": its value (30001 / 3) & 31 = 16 began at 30000,
    // before the range, and the first row must still show it.
    ExpectOracle(sigs, 30001, 120000);
}

// Rows with their own sample numbers that repeat or go back: the export
// takes every record in file order, as the row loops did.
TEST_F(ExportOracleTest, RepeatedAndFallingSampleNumbersEqualTheRowLoops)
{
    const std::vector<Sig> sigs = {{1, "a", 1, 0}, {2, "b", 4, 1}, {3, "c", 1, 5}};
    std::vector<uint8_t> rows;
    std::vector<uint64_t> samples;
    std::mt19937_64 rng(9);
    uint64_t s = 0;
    for (int r = 0; r < 20000; ++r) {
        // Of 100 rolls, 0 to 2 go back by up to 39, 3 to 10 repeat the number and the rest advance
        // by 1 to 3. The min keeps the unsigned s from wrapping: at 5, a step back of 12 ends at
        // 0.
        const uint64_t roll = rng() % 100;
        if (roll < 3)
            s -= std::min<uint64_t>(s, rng() % 40); // back
        else if (roll > 10)
            s += 1 + rng() % 3; // on; else the same number again
        samples.push_back(s);
        rows.push_back(uint8_t(rng()));
    }
    ASSERT_EQ(WriteStamped(sigs, 1, rows, samples), 0);
    // The last row may have fallen back, so the range ends at the highest number instead.
    const uint64_t last = *std::max_element(samples.begin(), samples.end());
    ExpectOracle(sigs, 0, last, false);
}

} // namespace
