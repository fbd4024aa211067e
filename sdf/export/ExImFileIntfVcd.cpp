/*
 * Writes an export as a value change dump, with the row number as the time. Open writes the
 * header, which also prepares each signal's identifier, its line ending and the largest size a row
 * can take. The first WriteRow then dumps every value, and later ones write only signals whose
 * changed flag is set, clearing it as they go; a later row without changes leaves no text. Close
 * may add a final time before the base class flushes and closes the file.
 */
#include "sdf/export/ExImFileIntfVcd.h"

#include "sdf/export/ExImDataSignals.h"
#include "sdf/export/internal/BinaryDigits.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

ExImFileIntfVcd::~ExImFileIntfVcd()
{
    // Gives a file that is still open, with its row number at 0, a time line. This has to happen
    // here, because the base destructor flushes and closes the file.
    if (IsOpen() && m_rowNumber == 0)
        Put("#0\n", 3);
}

QByteArray ExImFileIntfVcd::Identifier(uint32_t index)
{
    // Base 26 with 'a' as zero, highest digit first: 25 gives "z" and 26 gives "ba". Without
    // leading zeros, no two indexes share an identifier.
    QByteArray digits;
    do {
        digits.prepend(char('a' + index % 26));
        index /= 26;
    } while (index);
    return digits;
}

QByteArray ExImFileIntfVcd::Reference(const QString& name)
{
    QString text = name;
    // Only a range at the end of the name is rewritten: "data[7..0]" becomes "data[7:0]".
    static const QRegularExpression range(QStringLiteral("\\[(\\d+)\\.\\.(\\d+)\\]$"));
    text.replace(range, QStringLiteral("[\\1:\\2]"));
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes) {
        // White space separates the tokens of a VCD file, so a name must not contain any. The cast
        // keeps UTF-8 bytes above 0x7F from comparing as negative where char is signed.
        if (uint8_t(c) <= ' ' || c == 0x7F)
            c = '_';
    }
    return bytes.isEmpty() ? QByteArray("_") : bytes;
}

int ExImFileIntfVcd::Open(bool forWriting)
{
    // Each opened file needs its own full dump before changes alone can be understood.
    m_dumpPending = true;
    const int result = ExImFileIntf::Open(forWriting);
    if (result == 0 && forWriting)
        WriteHeader();
    return result;
}

void ExImFileIntfVcd::WriteHeader()
{
    const QDateTime now = QDateTime::currentDateTime();
    Put(QStringLiteral("$date %1 %2 $end\n")
            .arg(now.date().toString(QStringLiteral("yyyy/M/d")),
                 now.time().toString(QStringLiteral("HH:mm:ss")))
            .toLatin1());
    Put(QByteArrayLiteral("$version VELMORA Analyzer $end\n"));
    Put(QByteArrayLiteral("$timescale 1ns $end\n"));
    Put(QByteArrayLiteral("$scope module DUT $end\n"));
    m_identifiers.clear();
    m_tails.clear();
    // Room for the time line: '#', up to 20 digits and a line break. The loop adds the size of
    // each signal's line, so m_rowMost bounds a row in which all of them change.
    m_rowMost = 22;
    const auto& list = m_record->signalList;
    for (size_t i = 0; i < list.size(); ++i) {
        m_identifiers.append(Identifier(uint32_t(i)));
        m_tails.push_back(LineTail(list[i]->width, m_identifiers.last()));
        m_rowMost += LineSize(list[i]->width, m_tails.back());
        Put(QByteArrayLiteral("$var wire ") + QByteArray::number(list[i]->width) + ' ' +
            m_identifiers.last() + ' ' + Reference(list[i]->name) + QByteArrayLiteral(" $end\n"));
    }
    Put(QByteArrayLiteral("$upscope $end\n"));
    Put(QByteArrayLiteral("$enddefinitions $end\n\n"));
}

void ExImFileIntfVcd::WriteRow(const ExImDataSignals& data)
{
    const auto& list = data.Signals();
    const size_t count = std::min(list.size(), m_tails.size());
    if (m_dumpPending) {
        m_dumpPending = false;
        // The time comes first, so that readers which expect one before any
        // value find it.
        Put('#');
        PutNumber(m_rowNumber);
        Put(QByteArrayLiteral("\n$dumpvars\n"));
        for (size_t i = 0; i < count; ++i)
            PutValueLine(*list[i], i);
        Put(QByteArrayLiteral("$end\n\n"));
    } else if (m_rowMost <= BufferSize()) {
        // The whole row is reserved once, so the lines below are written without further checks of
        // the buffer.
        char* const start = Reserve(m_rowMost);
        char* out = start;
        auto line = [&](size_t i) {
            ExportSignal& signal = *list[i];
            if (!signal.changed || i >= count)
                return;
            // Nothing written yet means this is the row's first change, so the time line goes in
            // front of it.
            if (out == start) {
                *out++ = '#';
                out = PutDecimal(out, m_rowNumber);
                *out++ = '\n';
            }
            out = PutLine(out, signal, m_tails[i]);
            signal.changed = false;
        };
        if (data.Changed()) {
            for (size_t k = 0; k < data.ChangedCount(); ++k)
                line(data.Changed()[k]);
        } else {
            for (size_t i = 0; i < count; ++i)
                line(i);
        }
        // When no signal changed, out still equals start and the buffered text stays as it was.
        Commit(out);
    } else {
        // A row that might exceed the buffer is put line by line, so that Put can flush in
        // between. This path checks each signal's flag itself and does not use the named changes.
        bool timeWritten = false;
        for (size_t i = 0; i < count; ++i) {
            if (!list[i]->changed)
                continue;
            if (!timeWritten) {
                Put('#');
                PutNumber(m_rowNumber);
                Put('\n');
                timeWritten = true;
            }
            PutValueLine(*list[i], i);
        }
    }
    ExImFileIntf::WriteRow(data);
}

std::string ExImFileIntfVcd::LineTail(uint32_t width, const QByteArray& identifier)
{
    std::string tail;
    // A vector value needs a space before its identifier, while a one-bit value is followed by it
    // directly, as in "1a".
    if (width > 1)
        tail.push_back(' ');
    tail.append(identifier.constData(), size_t(identifier.size()));
    tail.push_back('\n');
    return tail;
}

char* ExImFileIntfVcd::PutLine(char* out, const ExportSignal& signal, const std::string& tail)
{
    if (signal.width <= 1) {
        *out++ = char('0' + (signal.value.empty() ? 0 : (signal.value[0] & 1)));
    } else {
        *out++ = 'b';
        out = BinaryDigits::Write(signal.value.data(), signal.width, out);
    }
    for (char c : tail)
        *out++ = c;
    return out;
}

void ExImFileIntfVcd::PutValueLine(ExportSignal& signal, size_t index)
{
    const std::string& tail = m_tails[index];
    // The line is built apart because Put copes with any length, whereas Reserve is limited to the
    // buffer's size.
    std::vector<char> line(LineSize(signal.width, tail));
    Put(line.data(), size_t(PutLine(line.data(), signal, tail) - line.data()));
    signal.changed = false;
}

int ExImFileIntfVcd::Close(uint64_t lastSampleIndex)
{
    // After a row, m_rowNumber is one past it: with rows 0 to 9 written, a last index of 9 adds
    // nothing and 12 adds "#12". The line must be put before the base class closes the file.
    if (IsOpen() && lastSampleIndex >= m_rowNumber) {
        Put('#');
        PutNumber(lastSampleIndex);
        Put('\n');
    }
    return ExImFileIntf::Close(lastSampleIndex);
}
