/*
 * Works out from the sample pattern which value each expected signal must have at every stored
 * row, and compares that with what the samples file, the VCD text and the CSV text say. RowTimes
 * turns the shape into sample times, and Predicted turns those times and a signal's probe bits
 * into a list of changes. The three checks bring their input to the same kind of list, so the
 * comparison is plain equality. Changes count in row numbers from 0, not in sample times. A failed
 * ASSERT leaves the check at once, while the EXPECTs let it go on to the next signal.
 */
#include "e2e/PatternCheck.h"

#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SignalDataBaseDecoder.h"
#include "sdf/format/SignalDefinition.h"
#include "sdf/format/SignalValue.h"

#include <QList>
#include <QMap>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace e2e {

// Example with before 16 and samples 64: a first trigger found at time 37 stores the times 21 to
// 84, and the search for the next one starts at 37 - 16 + 64 + 16 = 101.
std::vector<uint64_t> RowTimes(const SimPattern& pattern, const CaptureShape& shape)
{
    std::vector<uint64_t> rows;
    uint64_t from = shape.before;
    for (uint32_t k = 0; k < shape.captures; ++k) {
        uint64_t trigger = from;
        // The count is compared with the low eight bits, so triggerCount must lie in 0..255 and
        // turn up in the pattern: the search has no other end.
        while ((pattern.Sample(trigger)[0] & 0xFF) != shape.triggerCount)
            ++trigger;
        // The search starts at before or later, so trigger - before cannot wrap below zero.
        for (uint64_t i = 0; i < shape.samples; ++i)
            rows.push_back(trigger - shape.before + i);
        from = trigger - shape.before + shape.samples + shape.before;
    }
    return rows;
}

// BitRange(8, 4) gives 8, 9, 10, 11; a width of 0 gives an empty list.
std::vector<uint32_t> BitRange(uint32_t from, uint32_t width)
{
    std::vector<uint32_t> bits;
    for (uint32_t b = 0; b < width; ++b)
        bits.push_back(from + b);
    return bits;
}

// The place in probeBits is the bit's place in the value: with {8, 9}, probe bit 8 gives bit 0 and
// probe bit 9 gives bit 1, so 9 set alone reads as 2. A value is a uint64_t, so a signal may have
// at most 64 bits.
Changes Predicted(const SimPattern& pattern, const std::vector<uint64_t>& rows,
                  const std::vector<uint32_t>& probeBits)
{
    Changes changes;
    for (uint64_t r = 0; r < rows.size(); ++r) {
        uint64_t v = 0;
        for (size_t b = 0; b < probeBits.size(); ++b)
            v |= uint64_t(pattern.Bit(rows[r], probeBits[b])) << b;
        // The first row is entered whatever its value, even 0; later rows enter only when the
        // value differs from the last one entered.
        if (changes.empty() || changes.back().second != v)
            changes.emplace_back(r, v);
    }
    return changes;
}

// Takes the decoder's values as they come, without merging equal neighbours: a value the decoder
// gave twice in a row would make the list differ from Predicted.
Changes ReadSignal(SignalDataBaseDecoder& decoder, uint32_t id)
{
    Changes changes;
    ValueRequest request;
    request.signalId = id;
    for (SignalValue* v = decoder.ValueAt(request); v; v = decoder.Next()) {
        uint64_t value = 0;
        // Copies at most the first eight bytes; value starts at 0, so the bytes a narrower signal
        // lacks stay 0.
        std::memcpy(&value, v->Value(), std::min<uint32_t>(8, v->Definition()->widthInBytes));
        changes.emplace_back(v->Sample(), value);
    }
    return changes;
}

namespace {

// A signal's name as a VCD export references it: a trailing range "[a..b]" as "[a:b]", blanks
// and control characters as '_'.
std::string VcdReference(const std::string& name)
{
    // "data[0..3]" becomes "data[0:3]". The dots must come after the last opening bracket and the
    // text must end in a closing one, so "a..b[2]" keeps its dots.
    std::string text = name;
    const size_t open = text.rfind('[');
    const size_t dots = text.rfind("..");
    if (open != std::string::npos && dots != std::string::npos && dots > open && text.back() == ']')
        text.replace(dots, 2, ":");
    // The cast to uint8_t keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative
    // and turning into '_'.
    for (char& c : text) {
        if (uint8_t(c) <= ' ' || c == 0x7F)
            c = '_';
    }
    return text;
}

// Strict on purpose of the checks: an empty text or one character that is no digit of the base
// clears ok and gives 0, so an 'x' or 'z' in a VCD value fails. Letters count in lower case only.
// "1f" in base 16 gives 1 * 16 + 15 = 31.
uint64_t ParseDigits(const QByteArray& digits, int base, bool* ok)
{
    *ok = !digits.isEmpty();
    uint64_t value = 0;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0 || d >= base) {
            *ok = false;
            return 0;
        }
        value = value * uint64_t(base) + uint64_t(d);
    }
    return value;
}

} // namespace

void CheckSdfFile(const QString& path, const SimPattern& pattern, const CaptureShape& shape,
                  const std::vector<ExpectedSignal>& expected)
{
    SignalDataBaseDecoder decoder;
    ASSERT_EQ(decoder.Open(SdfFileLocal(path)), 0) << path.toStdString();
    const std::vector<uint64_t> rows = RowTimes(pattern, shape);
    EXPECT_EQ(decoder.Info().rowCount, rows.size());
    EXPECT_EQ(decoder.Info().captureCount, shape.captures);
    EXPECT_EQ(decoder.Info().triggerPosition, shape.before);
    uint32_t lastId = 0;
    for (const ExpectedSignal& e : expected) {
        SCOPED_TRACE(e.name);
        const SignalDefinition* def = decoder.FindSignal(e.id);
        ASSERT_NE(def, nullptr) << e.id;
        EXPECT_EQ(def->name.toStdString(), e.name);
        EXPECT_EQ(def->width, e.probeBits.size());
        EXPECT_EQ(def->kind, e.kind);
        EXPECT_EQ(ReadSignal(decoder, e.id), Predicted(pattern, rows, e.probeBits));
        // The highest id listed, so that the id after it can be looked up below to find a signal
        // too many.
        lastId = std::max(lastId, e.id);
    }
    EXPECT_EQ(decoder.FindSignal(lastId + 1), nullptr) << "a signal the road did not make";
    // Asked after all signals are read, so it covers the walks of ReadSignal as well.
    EXPECT_FALSE(decoder.ReadFailed());
}

// Reads the text line by line in two phases: up to $enddefinitions it collects the variables,
// after that times and values. The times are row numbers, so two captures of 64 rows must end at
// 127.
void CheckVcd(const QByteArray& text, const SimPattern& pattern, const CaptureShape& shape,
              const std::vector<ExpectedSignal>& expected)
{
    const std::vector<uint64_t> rows = RowTimes(pattern, shape);
    struct Var
    {
        uint32_t width = 0;
        std::string reference;
        Changes changes;
    };
    QMap<QByteArray, Var> vars; // by identifier
    // The map sorts by identifier, so the order of declaration is kept apart; the comparison at
    // the end pairs the variables with the expected signals by it.
    std::vector<QByteArray> order;
    bool definitions = true;
    bool timed = false;
    uint64_t time = 0;
    uint64_t lastTime = 0;
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_FALSE(lines.isEmpty());
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (definitions) {
            if (line.startsWith("$var ")) {
                // A line such as "$var wire 4 ! data[0:3] $end" splits into six fields: the width
                // is field 2, the identifier field 3, the name field 4. A blank within the name
                // would add a field and fail here.
                const QList<QByteArray> f = line.split(' ');
                ASSERT_EQ(f.size(), 6) << line.toStdString();
                ASSERT_EQ(f[5], "$end") << line.toStdString();
                Var var;
                var.width = f[2].toUInt();
                var.reference = f[4].toStdString();
                ASSERT_FALSE(vars.contains(f[3])) << line.toStdString();
                vars.insert(f[3], var);
                order.push_back(f[3]);
            } else if (line.startsWith("$enddefinitions")) {
                definitions = false;
            }
            continue;
        }
        if (line.startsWith('#')) {
            bool ok = false;
            const uint64_t t = ParseDigits(line.mid(1), 10, &ok);
            ASSERT_TRUE(ok) << line.toStdString();
            // The same time may come twice in a row; only a step back fails.
            ASSERT_TRUE(!timed || t >= time) << "time goes back: " << line.toStdString();
            time = t;
            timed = true;
            lastTime = t;
            continue;
        }
        if (line.startsWith('$'))
            continue; // $dumpvars, $end
        ASSERT_TRUE(timed) << "a value before any time: " << line.toStdString();
        QByteArray id;
        uint64_t value = 0;
        bool ok = false;
        // A vector has a blank before its identifier: in "b101 !" the blank is at 4, the digits
        // are "101", which is 5, and the identifier is "!". A single bit such as "1!" has none, so
        // its first character is the value and the rest the identifier.
        if (line.startsWith('b')) {
            const int blank = line.indexOf(' ');
            ASSERT_GT(blank, 1) << line.toStdString();
            value = ParseDigits(line.mid(1, blank - 1), 2, &ok);
            id = line.mid(blank + 1);
        } else {
            value = ParseDigits(line.left(1), 2, &ok);
            id = line.mid(1);
        }
        ASSERT_TRUE(ok) << line.toStdString();
        ASSERT_TRUE(vars.contains(id)) << "unknown identifier: " << line.toStdString();
        Var& var = vars[id];
        // A value written again without a change is dropped, so a repeated dump does not count as
        // a change.
        if (var.changes.empty() || var.changes.back().second != value)
            var.changes.emplace_back(time, value);
    }
    EXPECT_FALSE(definitions) << "no $enddefinitions";
    // The file ends with the time of the last row.
    EXPECT_EQ(lastTime, rows.size() - 1);

    ASSERT_EQ(order.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedSignal& e = expected[i];
        SCOPED_TRACE(e.name);
        const Var& var = vars[order[i]];
        EXPECT_EQ(var.reference, VcdReference(e.name));
        EXPECT_EQ(var.width, e.probeBits.size());
        EXPECT_EQ(var.changes, Predicted(pattern, rows, e.probeBits));
    }
}

void CheckCsv(const QByteArray& text, const SimPattern& pattern, const CaptureShape& shape,
              const std::vector<ExpectedSignal>& expected)
{
    const std::vector<uint64_t> rows = RowTimes(pattern, shape);
    QList<QByteArray> lines = text.split('\n');
    // A line break at the end of the text leaves an empty last element, which would count as a
    // row.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Names, widths and radixes, a blank line, then the rows.
    ASSERT_GE(lines.size(), 4);
    const QList<QByteArray> names = lines[0].split(',');
    const QList<QByteArray> widths = lines[1].split(',');
    const QList<QByteArray> radixes = lines[2].split(',');
    ASSERT_EQ(names.value(0), "# Sample Nr");
    ASSERT_EQ(names.size(), int(expected.size()) + 1) << lines[0].toStdString();
    ASSERT_EQ(widths.size(), names.size());
    ASSERT_EQ(radixes.size(), names.size());
    EXPECT_TRUE(lines[3].isEmpty());
    std::vector<int> bases;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(names[int(i) + 1].toStdString(), expected[i].name);
        EXPECT_EQ(widths[int(i) + 1].toUInt(), expected[i].probeBits.size()) << expected[i].name;
        const QByteArray radix = radixes[int(i) + 1];
        // An unknown radix is read as decimal so that the loop can go on; the next line reports
        // it.
        bases.push_back(radix == "bin" ? 2 : radix == "hex" ? 16 : 10);
        EXPECT_TRUE(radix == "bin" || radix == "hex" || radix == "uint") << radix.toStdString();
    }

    std::vector<Changes> read(expected.size());
    ASSERT_EQ(lines.size() - 4, int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const QList<QByteArray> fields = lines[r + 4].split(',');
        ASSERT_EQ(fields.size(), names.size()) << lines[r + 4].toStdString();
        bool ok = false;
        ASSERT_EQ(ParseDigits(fields[0], 10, &ok), uint64_t(r)) << lines[r + 4].toStdString();
        for (size_t i = 0; i < expected.size(); ++i) {
            // Lower case first, since ParseDigits takes no capital hex digits.
            const uint64_t v = ParseDigits(fields[int(i) + 1].toLower(), bases[i], &ok);
            ASSERT_TRUE(ok) << lines[r + 4].toStdString();
            // Each row repeats all values, so runs of equal ones are cut down to their first row,
            // as in Predicted.
            if (read[i].empty() || read[i].back().second != v)
                read[i].emplace_back(uint64_t(r), v);
        }
    }
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(read[i], Predicted(pattern, rows, expected[i].probeBits)) << expected[i].name;
}

// Unpacks member after member until the input is used up, so bytes after the last member that are
// not gzip make it false too. On false, out may hold what was unpacked up to there.
bool Gunzip(const std::string& data, QByteArray& out)
{
    size_t at = 0;
    out.clear();
    if (data.empty())
        return false;
    while (at < data.size()) {
        z_stream stream{};
        // 16 + 15: a gzip wrapper around a deflate stream with a window of up to 32 KiB.
        if (inflateInit2(&stream, 16 + 15) != Z_OK)
            return false;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        stream.avail_in = uInt(data.size() - at);
        int result = Z_OK;
        char buffer[65536];
        // Input that is cut short ends the loop as well: inflate can make no progress then and
        // returns an error instead of Z_OK.
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof(buffer);
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, int(sizeof(buffer) - stream.avail_out));
        }
        // What the member left unread starts the next one: of 100 bytes with 60 left, it starts at
        // 40.
        at = data.size() - stream.avail_in;
        inflateEnd(&stream);
        if (result != Z_STREAM_END)
            return false;
    }
    return true;
}

} // namespace e2e
