/*
 * Turns export rows into CSV text in the base class's buffer. Open writes the header lines through
 * WriteHeader, and each WriteRow lets the cached row text take in the changed signals, then puts
 * the row number in front of it. FormatValue is the one place where value bytes become text; the
 * row cache calls it for everything but one-digit values. The base class counts the rows and does
 * the file writing.
 */
#include "sdf/export/ExImFileIntfCsv.h"

#include "sdf/export/ExImDataSignals.h"
#include "sdf/export/internal/BinaryDigits.h"
#include "sdf/format/WideDecimalText.h"

namespace {

QByteArray CsvField(const QString& name)
{
    QByteArray text = name.toUtf8();
    if (text.contains(',') || text.contains('"') || text.contains('\n') || text.contains('\r'))
        text = '"' + text.replace("\"", "\"\"") + '"';
    return text;
}

// Bytes are least significant first, and bits above width are dropped: the bytes 34 f2 at width 12
// give 0x234. A width of 64 or more skips the mask, since shifting by 64 is undefined.
uint64_t Low64(const uint8_t* bytes, uint32_t width)
{
    uint64_t value = 0;
    const uint32_t count = (width + 7) / 8;
    for (uint32_t i = 0; i < count && i < 8; ++i)
        value |= uint64_t(bytes[i]) << (8 * i);
    if (width < 64)
        value &= (uint64_t(1) << width) - 1;
    return value;
}

void AppendDecimal(uint64_t value, bool negative, std::string* text)
{
    // Digits come out lowest first and are appended in reverse. A 64-bit value has at most 20, and
    // the do loop gives zero its single digit.
    char digits[21];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    if (negative)
        text->push_back('-');
    while (n)
        text->push_back(digits[--n]);
}

} // namespace

int ExImFileIntfCsv::Open(bool forWriting)
{
    // The row cache may still hold the tail of an earlier file, so the first row has to join anew.
    m_rows.Reset();
    const int result = ExImFileIntf::Open(forWriting);
    if (result == 0 && forWriting)
        WriteHeader(Names | Widths | Radixes);
    return result;
}

QByteArray ExImFileIntfCsv::RadixName(int radix)
{
    switch (radix) {
    case 0:
        return QByteArrayLiteral("bin");
    case 1:
        return QByteArrayLiteral("hex");
    case 2:
        return QByteArrayLiteral("uint");
    default:
        return QByteArray();
    }
}

void ExImFileIntfCsv::WriteHeader(int lines)
{
    const auto& list = m_record->signalList;
    auto line = [&](const char* prefix, auto field) {
        Put(prefix, std::strlen(prefix));
        for (size_t i = 0; i < list.size(); ++i) {
            if (i)
                Put(',');
            Put(field(i));
        }
        Put('\n');
    };
    if (lines & Names)
        line("# Sample Nr,", [&](size_t i) { return CsvField(list[i]->name); });
    if (lines & Widths)
        line("# -,", [&](size_t i) { return QByteArray::number(list[i]->width); });
    if (lines & ByteOffsets) {
        // The offset is a running sum, which relies on the fields being asked for in list order:
        // byte widths 1, 2, 4 give 0, 1, 3.
        uint64_t offset = 0;
        line("# -,", [&](size_t i) {
            const QByteArray text = QByteArray::number(qulonglong(offset));
            offset += list[i]->widthInBytes;
            return text;
        });
    }
    if (lines & Radixes)
        line("# -,", [&](size_t i) { return RadixName(list[i]->radix); });
    Put('\n');
}

void ExImFileIntfCsv::WriteRow(const ExImDataSignals& data)
{
    m_rows.Update(data.Signals(), data.Changed(), data.ChangedCount());
    const std::string& tail = m_rows.Tail();
    // 20 is the most decimal digits a 64-bit row number can have. Reserve may only be asked for
    // what the buffer can hold, so a longer row goes through Put, which writes oversized text
    // straight to the file.
    if (20 + tail.size() <= BufferSize()) {
        char* out = PutDecimal(Reserve(20 + tail.size()), m_rowNumber);
        std::memcpy(out, tail.data(), tail.size());
        Commit(out + tail.size());
    } else {
        PutNumber(m_rowNumber);
        Put(tail.data(), tail.size());
    }
    // Advances the row number, so it must follow the text that prints it.
    ExImFileIntf::WriteRow(data);
}

void ExImFileIntfCsv::FormatValue(const uint8_t* bytes, uint32_t width, int radix, std::string* text)
{
    static const char hexDigits[] = "0123456789abcdef";
    // A single bit prints as one digit rather than the two of a whole byte.
    if (radix == 1 && width <= 1)
        radix = 0;
    switch (radix) {
    case 0: {
        const size_t start = text->size();
        text->resize(start + width);
        BinaryDigits::Write(bytes, width, &(*text)[start]);
        return;
    }
    case 1: {
        // Whole bytes are printed from the highest down, so 12 bits give four digits, such as 0234
        // for 0x234.
        const size_t start = text->size();
        const uint32_t count = (width + 7) / 8;
        text->resize(start + 2 * size_t(count));
        char* out = &(*text)[start];
        for (uint32_t i = count; i-- > 0;) {
            *out++ = hexDigits[bytes[i] >> 4];
            *out++ = hexDigits[bytes[i] & 0xF];
        }
        return;
    }
    case 2:
    case 3:
    case 4: {
        // Width 0 must not reach the shift by width - 1 below, and wider values do not fit 64
        // bits.
        if (width == 0 || width > 64) {
            WideDecimalText& wide = WideDecimalText::ForThread();
            const QString decimal = radix == 2   ? wide.UnsignedText(bytes, width)
                                    : radix == 3 ? wide.TwosComplementText(bytes, width)
                                                 : wide.SignMagnitudeText(bytes, width);
            text->append(decimal.toLatin1().constData());
            return;
        }
        const uint64_t value = Low64(bytes, width);
        // With width 8 the sign bit is 0x80. In radix 3, 0xF0 is negated and cut to 8 bits, giving
        // -16; in radix 4, 0x85 gives -5, and 0x80, a negative zero, prints as 0.
        const uint64_t sign = uint64_t(1) << (width - 1);
        if (radix == 2 || !(value & sign))
            AppendDecimal(value, false, text);
        else if (radix == 3)
            AppendDecimal((~value + 1) & (width == 64 ? ~uint64_t(0) : (sign << 1) - 1), true, text);
        else if ((value & ~sign) == 0)
            AppendDecimal(0, false, text);
        else
            AppendDecimal(value & ~sign, true, text);
        return;
    }
    default:
        return;
    }
}
