/*
 * Drives the CSV and VCD writers directly, without a job or a sample file, and compares the files
 * they produce with exact text. Signals are built by hand in an ExportRecord, which the writer
 * gets before Open; each WriteRow then takes the current values and changed flags, and Close ends
 * the file. Value texts, VCD identifiers and references are checked through static functions that
 * need no file.
 */
#include "SdfTestFiles.h"

#include "sdf/export/ExImDataSignals.h"
#include "sdf/export/ExImFileIntfCsv.h"
#include "sdf/export/ExImFileIntfVcd.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<ExportSignal> MakeExportSignal(const char* name, uint32_t width, int radix)
{
    auto s = std::make_unique<ExportSignal>();
    s->name = QString::fromUtf8(name);
    s->width = width;
    // Rounds up to whole bytes: 1 bit takes one byte and 12 bits take two.
    s->widthInBytes = (width + 7) / 8;
    s->radix = radix;
    s->value.assign(s->widthInBytes, 0);
    return s;
}

// Stores the low byte first, so 0xABC in 12 bits becomes BC 0A. The shift limits this to signals
// of at most 8 bytes. The changed flag is set even if the value is the same as before.
void SetValue(ExportSignal& s, uint64_t value)
{
    for (uint32_t i = 0; i < s.widthInBytes; ++i)
        s.value[i] = uint8_t(value >> (8 * i));
    s.changed = true;
}

TEST(ExportWriterTest, CsvBeginsWithNamesWidthsAndRadixesThenRowsOfValueTexts)
{
    QTemporaryDir dir;
    ExportRecord record;
    record.outputFolder = dir.path();
    record.outputName = QStringLiteral("capture.sdf");
    record.signalList.push_back(MakeExportSignal("clk", 1, 1));
    record.signalList.push_back(MakeExportSignal("data", 8, 1));
    // The comma and quotes in the name force the header to quote the field and double the quotes
    // inside it.
    record.signalList.push_back(MakeExportSignal("odd,\"name\"", 3, 2));
    {
        // The block ends the writer's life before the file is read back.
        ExImFileIntfCsv csv;
        csv.SetExportRecord(&record);
        csv.SetTimeSuffix(false);
        EXPECT_EQ(csv.FileName(), dir.path() + QStringLiteral("/capture.csv"));
        ASSERT_TRUE(csv.CanCreateFile());
        ASSERT_EQ(csv.Open(true), 0);
        // Set once only: WriteRow moves the number on, so the second row comes out as 1.
        csv.SetRowNumber(0);
        SetValue(*record.signalList[0], 1);
        SetValue(*record.signalList[1], 0x0F);
        SetValue(*record.signalList[2], 6);
        csv.WriteRow(ExImDataSignals(&record));
        SetValue(*record.signalList[1], 0xA0);
        csv.WriteRow(ExImDataSignals(&record)); // unchanged signals repeat their text
        EXPECT_EQ(csv.Close(1), 0);
    }
    EXPECT_EQ(ReadAll(dir.path() + QStringLiteral("/capture.csv")),
              QByteArray("# Sample Nr,clk,data,\"odd,\"\"name\"\"\"\n"
                         "# -,1,8,3\n"
                         "# -,hex,hex,uint\n"
                         "\n"
                         "0,1,0f,6\n"
                         "1,1,a0,6\n"));
}

TEST(ExportWriterTest, ValueTextsInEveryRadix)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint32_t width;
        int radix;
        const char* text;
    };
    // 13 bytes hold 104 bits, 4 more than the signal has. These are set as well and must not
    // count: the unsigned text is 2^100 - 1.
    const std::vector<uint8_t> ones100(13, 0xFF);
    // Radix 3 reads two's complement at the signal's own width: 101 in 3 bits is 5 - 8 = -3. For
    // radix 4 the top bit acts as the sign and the rest as the amount, so 0xFF gives -127 and 0x80
    // gives 0 without a sign. The unknown radix 7 adds nothing.
    const Case cases[] = {
        {{0xBC, 0x0A}, 12, 1, "0abc"},
        {{0xBC, 0x0A}, 12, 0, "101010111100"},
        {{0x01}, 1, 1, "1"},
        {{0x00}, 1, 0, "0"},
        {{0x80}, 8, 0, "10000000"},
        {{0x80}, 8, 1, "80"},
        {{0x80}, 8, 2, "128"},
        {{0x80}, 8, 3, "-128"},
        {{0x80}, 8, 4, "0"},
        {{0xFF}, 8, 2, "255"},
        {{0xFF}, 8, 3, "-1"},
        {{0xFF}, 8, 4, "-127"},
        {{0x05}, 3, 3, "-3"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64, 2, "18446744073709551615"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64, 3, "-1"},
        {ones100, 100, 2, "1267650600228229401496703205375"},
        {ones100, 100, 3, "-1"},
        {{0x12}, 8, 7, ""},
    };
    for (const Case& c : cases) {
        // The leading x shows that FormatValue appends to the text and does not replace it.
        std::string text = "x";
        ExImFileIntfCsv::FormatValue(c.bytes.data(), c.width, c.radix, &text);
        EXPECT_EQ(text, std::string("x") + c.text) << "width " << c.width << " radix " << c.radix;
    }
}

TEST(ExportWriterTest, VcdIdentifiersReferencesAndFileNames)
{
    // Identifiers are numbers in base 26 with a as 0: 29 = 1 * 26 + 3 gives "bd", and 676 = 26 *
    // 26 is the first with three letters.
    const std::pair<uint32_t, const char*> ids[] = {{0, "a"},   {25, "z"},   {26, "ba"},
                                                    {29, "bd"}, {675, "zz"}, {676, "baa"}};
    for (const auto& id : ids)
        EXPECT_EQ(ExImFileIntfVcd::Identifier(id.first), QByteArray(id.second)) << id.first;
    EXPECT_EQ(ExImFileIntfVcd::Reference(QStringLiteral("a[2..0]")), QByteArray("a[2:0]"));
    // White space separates tokens in a VCD, so a name that kept it would break its $var line.
    EXPECT_EQ(ExImFileIntfVcd::Reference(QStringLiteral("my sig\t1")), QByteArray("my_sig_1"));
    EXPECT_EQ(ExImFileIntfVcd::Reference(QStringLiteral("d[3]")), QByteArray("d[3]"));

    ExportRecord record;
    record.outputFolder = QStringLiteral("/F");
    record.outputName = QStringLiteral("name");
    ExImFileIntfVcd vcd;
    vcd.SetExportRecord(&record);
    EXPECT_EQ(vcd.FileName(), QStringLiteral("/F/name.vcd"));
    // The record is changed after it was handed over, and the name follows. Only the last suffix
    // is removed, and the .vcd that remains is not doubled.
    record.outputName = QStringLiteral("run.vcd.sdf");
    EXPECT_EQ(vcd.FileName(), QStringLiteral("/F/run.vcd"));
    record.outputName = QStringLiteral("capture.sdf");
    vcd.SetTimeSuffix(true);
    // The suffix depends on the clock, so only its form of twice six digits is checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/F/capture_\\d{6}_\\d{6}\\.vcd$"))
                    .match(vcd.FileName())
                    .hasMatch())
        << vcd.FileName().toStdString();
    ExImFileIntfCsv noRecord;
    EXPECT_FALSE(noRecord.CanCreateFile());
}

TEST(ExportWriterTest, VcdDumpsAllFirstThenChangesAndEndsWithTheLastTime)
{
    QTemporaryDir dir;
    ExportRecord record;
    record.format = 2;
    record.outputFolder = dir.path();
    record.outputName = QStringLiteral("w");
    record.signalList.push_back(MakeExportSignal("clk", 1, 0));
    record.signalList.push_back(MakeExportSignal("bus", 4, 0));
    {
        ExImFileIntfVcd vcd;
        vcd.SetExportRecord(&record);
        ASSERT_EQ(vcd.Open(true), 0);
        // Only bus is marked as changed, yet the first dump has to hold clk as well, with its
        // initial 0.
        SetValue(*record.signalList[1], 0x5);
        vcd.WriteRow(ExImDataSignals(&record));
        // Writing a row clears the changed flags, so row 7 has nothing to tell and not even its
        // time mark appears.
        vcd.SetRowNumber(7);
        vcd.WriteRow(ExImDataSignals(&record)); // nothing changed: nothing written
        SetValue(*record.signalList[0], 1);
        vcd.SetRowNumber(9);
        vcd.WriteRow(ExImDataSignals(&record));
        // The last time is written although nothing changes there, so a reader knows how long the
        // final values hold.
        EXPECT_EQ(vcd.Close(99), 0);
    }
    const QByteArray text = ReadAll(dir.path() + QStringLiteral("/w.vcd"));
    // The date line before $version differs from run to run, so the exact comparison starts after
    // it.
    const int definitions = text.indexOf("$version");
    ASSERT_GT(definitions, 0);
    EXPECT_TRUE(text.startsWith("$date ")) << text.constData();
    EXPECT_EQ(text.mid(definitions), QByteArray("$version VELMORA Analyzer $end\n"
                                                "$timescale 1ns $end\n"
                                                "$scope module DUT $end\n"
                                                "$var wire 1 a clk $end\n"
                                                "$var wire 4 b bus $end\n"
                                                "$upscope $end\n"
                                                "$enddefinitions $end\n\n"
                                                "#0\n$dumpvars\n0a\nb0101 b\n$end\n\n"
                                                "#9\n1a\n"
                                                "#99\n"));
}

} // namespace
