// The road's checks must fail when what a client gets back differs from the pattern, or the
// road proves nothing: each check is fed a file written here from the pattern, whole (no
// failure) and then with one fault at a time (at least one failure).

#include "e2e/PatternCheck.h"
#include "platform/probe/SimScenario.h"
#include "platform/probe/SimTargetIp.h"

#include <QList>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// The failures a check reports, kept away from the running test; their texts go into text.
int Failures(const std::function<void()>& check, std::string* text = nullptr)
{
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The reporter takes over failure recording for this block only. Its destructor puts the
        // previous one back before the results are read, so later assertions count for the running
        // test again. A failure raised on another thread would not be caught here.
        check();
    }
    // With a null text the loop body never runs and only the count is returned.
    for (int i = 0; text && i < results.size(); ++i)
        *text += results.GetTestPartResult(i).message() + std::string("\n");
    return results.size();
}

// Builds VCD and CSV files from the same pattern and row times that the checks are given, so an
// unchanged file has to pass. Each test first proves that, then alters fresh copies one fault at a
// time.
class PatternCheckTest : public ::testing::Test
{
protected:
    PatternCheckTest()
        : pattern(SimTargetIp(SimScenario::Default()).Pattern()), rows(RowTimes(pattern, shape))
    {
    }

    // The first entry of probeBits becomes bit 0 of the value. For rnd, which lists 15, 14, 13,
    // 12, pattern bit 15 is the lowest bit: if it alone is set the value is 1, and if only bit 12
    // is set the value is 8. A signal may have at most 64 bits, or the shift would be undefined.
    uint64_t Value(uint64_t row, const ExpectedSignal& s) const
    {
        uint64_t v = 0;
        for (size_t b = 0; b < s.probeBits.size(); ++b)
            v |= uint64_t(pattern.Bit(rows[row], s.probeBits[b])) << b;
        return v;
    }

    // Writes the highest bit first and keeps leading zeros, so 5 at width 4 gives 0101. The test
    // b-- > 0 compares before it decrements, so the unsigned index runs from width - 1 down to 0
    // and a width of 0 gives an empty string.
    static std::string Binary(uint64_t v, size_t width)
    {
        std::string digits;
        for (size_t b = width; b-- > 0;)
            digits += char('0' + ((v >> b) & 1));
        return digits;
    }

    // A VCD as a reader expects it: all values at #0, then every change at its row, the last
    // row's time at the end.
    QList<QByteArray> Vcd() const
    {
        QList<QByteArray> lines = {"$timescale 1ns $end", "$scope module DUT $end"};
        // Identifiers are single letters by position: a for the first signal, b for the second.
        // The value lines further down must use the same letters.
        for (size_t i = 0; i < signals.size(); ++i)
            lines.append(
                QByteArray::fromStdString("$var wire " + std::to_string(signals[i].probeBits.size()) + " " +
                                          char('a' + i) + " " + Reference(signals[i].name) + " $end"));
        lines += {"$upscope $end", "$enddefinitions $end", ""};
        // All ones can't equal the value of a signal narrower than 64 bits, so row 0 counts as a
        // change for every signal here and the first dump is complete.
        std::vector<uint64_t> last(signals.size(), ~uint64_t(0));
        for (uint64_t r = 0; r < rows.size(); ++r) {
            QList<QByteArray> changes;
            for (size_t i = 0; i < signals.size(); ++i) {
                const uint64_t v = Value(r, signals[i]);
                if (v == last[i])
                    continue;
                last[i] = v;
                const size_t width = signals[i].probeBits.size();
                // A one-bit value stands directly before its identifier, as in 1b for signal b,
                // while a wider one has a b prefix and a space, as in b00000101 a for the value 5
                // of an eight-bit signal a.
                changes.append(QByteArray::fromStdString(
                    (width == 1 ? Binary(v, 1) : "b" + Binary(v, width) + " ") + char('a' + i)));
            }
            // A row without a change gets no time line, so a reader has to carry the last values
            // forward.
            if (changes.isEmpty())
                continue;
            lines.append("#" + QByteArray::number(qulonglong(r)));
            if (r == 0)
                lines.append("$dumpvars");
            lines += changes;
            if (r == 0)
                lines.append("$end");
        }
        // Without this line, unchanged rows at the end would be lost and the file would look
        // shorter than the capture. If the last row does have changes, its time simply appears
        // twice.
        lines.append("#" + QByteArray::number(qulonglong(rows.size() - 1)));
        return lines;
    }

    QList<QByteArray> Csv() const
    {
        QByteArray names = "# Sample Nr", widths = "# -", radixes = "# -";
        for (const ExpectedSignal& s : signals) {
            names += "," + QByteArray::fromStdString(s.name);
            widths += "," + QByteArray::number(int(s.probeBits.size()));
            radixes += ",hex";
        }
        // Four lines come before the data, so row r is at index r + 4; the fault table of the CSV
        // test counts on this.
        QList<QByteArray> lines = {names, widths, radixes, ""};
        for (uint64_t r = 0; r < rows.size(); ++r) {
            // The row number is decimal, the values after it are hexadecimal without a prefix or
            // padding.
            QByteArray line = QByteArray::number(qulonglong(r));
            for (const ExpectedSignal& s : signals)
                line += "," + QByteArray::number(qulonglong(Value(r, s)), 16);
            lines.append(line);
        }
        return lines;
    }

    static std::string Reference(const std::string& name)
    {
        // Turns w0[3..0] into w0[3:0]: the dots are found at index 4, and the rest is taken from
        // index 6. A name without a range is returned unchanged.
        const size_t dots = name.find("..");
        return dots == std::string::npos ? name : name.substr(0, dots) + ":" + name.substr(dots + 2);
    }

    static QByteArray Join(const QList<QByteArray>& lines) { return lines.join('\n') + '\n'; }

    // The index of the first line from `from` that starts with prefix.
    static int Find(const QList<QByteArray>& lines, const QByteArray& prefix, int from = 0)
    {
        for (int i = from; i < lines.size(); ++i) {
            if (lines[i].startsWith(prefix))
                return i;
        }
        // The mutations use the result as an index at once, so each prefix they look for must
        // occur in the built file. Times ascend, so a search for #5 meets that row before #50.
        return -1;
    }

    // The order of these members matters: rows is computed from pattern and shape, and members are
    // initialised in the order of declaration.
    CaptureShape shape;
    SimPattern pattern;
    std::vector<uint64_t> rows;
    // The faults rely on this order. Those on the first $var line look for cnt and its width of 8,
    // and the CSV ones edit the last column, which is rnd with four bits.
    const std::vector<ExpectedSignal> signals = {
        {1, "cnt", BitRange(0, 8), 0},
        {2, "w0", BitRange(8, 1), 0},
        {3, "w0[3..0]", BitRange(8, 4), 0},
        {4, "rnd", {15, 14, 13, 12}, 0},
    };
};

using Mutation = std::function<void(QList<QByteArray>&)>;
// One way to spoil a good file: mutate edits the lines in place, and what names the fault if the
// check lets it through.
struct Fault
{
    const char* what;
    Mutation mutate;
};

TEST_F(PatternCheckTest, AVcdFromThePatternPassesAndEachFaultInItFails)
{
    std::string failures;
    // The whole file must pass first. If it failed already, every faulty copy would fail as well
    // and prove nothing.
    ASSERT_EQ(Failures([&] { CheckVcd(Join(Vcd()), pattern, shape, signals); }, &failures), 0) << failures;

    // The line after $dumpvars is cnt's first value, so index 1 is its top bit, behind the b
    // prefix. The time going back is inserted two lines after #5, behind that row's first change.
    const Fault faults[] = {
        {"a value of the first dump flipped",
         [](QList<QByteArray>& l) {
             QByteArray& line = l[Find(l, "$dumpvars") + 1];
             line[1] = line[1] == '0' ? '1' : '0';
         }},
        {"a change dropped", [](QList<QByteArray>& l) { l.removeAt(Find(l, "#5") + 1); }},
        {"a change at the wrong row", [](QList<QByteArray>& l) { l[Find(l, "#5")] = "#6"; }},
        {"cut short after row 100", [](QList<QByteArray>& l) { l = l.mid(0, Find(l, "#101")); }},
        {"a variable's reference",
         [](QList<QByteArray>& l) { l[Find(l, "$var")].replace(" cnt ", " count "); }},
        {"a variable's width", [](QList<QByteArray>& l) { l[Find(l, "$var")].replace(" 8 ", " 7 "); }},
        {"an unknown identifier", [](QList<QByteArray>& l) { l[Find(l, "$dumpvars") + 1] += "z"; }},
        {"time going back", [](QList<QByteArray>& l) { l.insert(Find(l, "#5") + 2, "#3"); }},
        {"a variable missing", [](QList<QByteArray>& l) { l.removeAt(Find(l, "$var")); }},
        {"no end of the definitions", [](QList<QByteArray>& l) { l.removeAt(Find(l, "$enddefinitions")); }},
    };
    for (const Fault& fault : faults) {
        // A new file for each fault keeps one fault from hiding behind another.
        QList<QByteArray> lines = Vcd();
        fault.mutate(lines);
        EXPECT_GT(Failures([&] { CheckVcd(Join(lines), pattern, shape, signals); }), 0) << fault.what;
    }
}

TEST_F(PatternCheckTest, ACsvFromThePatternPassesAndEachFaultInItFails)
{
    std::string failures;
    ASSERT_EQ(Failures([&] { CheckCsv(Join(Csv()), pattern, shape, signals); }, &failures), 0) << failures;

    // With four lines before the data, index 10 is row 6, index 20 is row 16 and index 4 is row 0,
    // whose number 0 becomes 1. The first fault needs a last value other than f in row 6, or the
    // line would stay as it was.
    const Fault faults[] = {
        {"a value changed", [](QList<QByteArray>& l) { l[10] = l[10].left(l[10].lastIndexOf(',')) + ",f"; }},
        {"a row missing", [](QList<QByteArray>& l) { l.removeAt(20); }},
        {"rows numbered from 1", [](QList<QByteArray>& l) { l[4] = "1" + l[4].mid(1); }},
        {"a column's name", [](QList<QByteArray>& l) { l[0].replace(",rnd", ",random"); }},
        {"a column's width", [](QList<QByteArray>& l) { l[1] = l[1].left(l[1].lastIndexOf(',')) + ",5"; }},
        {"a column missing in a row",
         [](QList<QByteArray>& l) { l[30] = l[30].left(l[30].lastIndexOf(',')); }},
        {"a value that is no number", [](QList<QByteArray>& l) { l[40] += "x"; }},
    };
    for (const Fault& fault : faults) {
        QList<QByteArray> lines = Csv();
        fault.mutate(lines);
        EXPECT_GT(Failures([&] { CheckCsv(Join(lines), pattern, shape, signals); }), 0) << fault.what;
    }
}

std::string Gzip(const std::string& data)
{
    z_stream stream{};
    // A window size of 15 plus 16 makes zlib write a gzip header and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound covers the worst case for the whole input, so a single deflate call with Z_FINISH
    // can reach the end of the stream.
    std::string out(deflateBound(&stream, uLong(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // What is left in avail_out was never written; without the cut those zero bytes would follow
    // the member as trailing data.
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

TEST(GunzipTest, InflatesMembersBackToBackAndRefusesWhatIsNotWhole)
{
    // Equal bytes compress to a small fraction of their size, so the output is far larger than the
    // input.
    const std::string first(100000, 'a');
    const std::string second = "the second member";
    QByteArray out;
    ASSERT_TRUE(Gunzip(Gzip(first) + Gzip(second), out));
    EXPECT_EQ(out.toStdString(), first + second);

    const std::string whole = Gzip(first);
    // The last four bytes of a gzip member hold the length of its data. All the data is still
    // there, yet the member counts as incomplete.
    EXPECT_FALSE(Gunzip(whole.substr(0, whole.size() - 4), out)) << "cut short";
    EXPECT_FALSE(Gunzip(whole + "x", out)) << "trailing bytes that are no member";
    EXPECT_FALSE(Gunzip(first, out)) << "not gzip";
    EXPECT_FALSE(Gunzip(std::string(), out)) << "nothing";
}

} // namespace
