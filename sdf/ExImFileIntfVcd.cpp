/*
 * Writes captured rows as VCD text, with the row number as the time in nanoseconds. Open writes
 * the header and gives each signal an identifier, the first row dumps every value, later rows
 * write just what changed, and Close adds the end time. Identifiers and values are matched by
 * position, so the rows must list the signals in the order of the record.
 */
#include "sdf/ExImFileIntfVcd.h"

#include "sdf/ExImDataSignals.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {

// "b<bits> <id>\n" for buses, "<bit><id>\n" for one-bit signals.
void ValueLine(ExportSignal& signal, const QByteArray& identifier, QByteArray* line)
{
    // Bus bits go out from the highest down: width 3 with a first byte of 5 gives "b101 ". A
    // one-bit signal without value bytes counts as 0, but a bus needs bytes for its whole width.
    // Writing also clears the changed mark.
    line->clear();
    if (signal.width <= 1) {
        line->append(char('0' + (signal.value.empty() ? 0 : (signal.value[0] & 1))));
    } else {
        line->append('b');
        for (uint32_t bit = signal.width; bit-- > 0;)
            line->append((signal.value[bit / 8] >> (bit % 8)) & 1 ? '1' : '0');
        line->append(' ');
    }
    line->append(identifier);
    line->append('\n');
    signal.lastText = *line;
    signal.changed = false;
}

} // namespace

ExImFileIntfVcd::~ExImFileIntfVcd()
{
    // With no row written the file would end after its header, so it gets one time mark.
    if (IsOpen() && m_rowNumber == 0)
        Put("#0\n", 3);
}

// Counts in base 26 with "a" as zero: 0 gives "a", 25 "z", 26 "ba". Different indexes therefore
// give different identifiers.
QByteArray ExImFileIntfVcd::Identifier(uint32_t index)
{
    QByteArray digits;
    do {
        digits.prepend(char('a' + index % 26));
        index /= 26;
    } while (index);
    return digits;
}

// Turns "data[7..0]" into "data[7:0]" and "my sig" into "my_sig", since white space would split
// the name in the $var line.
QByteArray ExImFileIntfVcd::Reference(const QString& name)
{
    QString text = name;
    static const QRegularExpression range(QStringLiteral("\\[(\\d+)\\.\\.(\\d+)\\]$"));
    text.replace(range, QStringLiteral("[\\1:\\2]"));
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes) {
        // The unsigned cast keeps UTF-8 bytes from 0x80 up, which a signed char would place below
        // the space.
        if (uint8_t(c) <= ' ' || c == 0x7F)
            c = '_';
    }
    return bytes.isEmpty() ? QByteArray("_") : bytes;
}

int ExImFileIntfVcd::Open(bool forWriting)
{
    // Set on each opening, so a reopened file starts with a full dump again.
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
    const auto& list = m_record->signalList;
    for (size_t i = 0; i < list.size(); ++i) {
        m_identifiers.append(Identifier(uint32_t(i)));
        Put(QByteArrayLiteral("$var wire ") + QByteArray::number(list[i]->width) + ' ' +
            m_identifiers.last() + ' ' + Reference(list[i]->name) + QByteArrayLiteral(" $end\n"));
    }
    Put(QByteArrayLiteral("$upscope $end\n"));
    Put(QByteArrayLiteral("$enddefinitions $end\n\n"));
}

void ExImFileIntfVcd::WriteRow(const ExImDataSignals& data)
{
    const auto& list = data.Signals();
    QByteArray line;
    if (m_dumpPending) {
        m_dumpPending = false;
        // The time comes first, so that readers which expect one before any
        // value find it.
        Put('#');
        PutNumber(m_rowNumber);
        Put(QByteArrayLiteral("\n$dumpvars\n"));
        for (size_t i = 0; i < list.size() && int(i) < m_identifiers.size(); ++i) {
            ValueLine(*list[i], m_identifiers[int(i)], &line);
            Put(line);
        }
        Put(QByteArrayLiteral("$end\n\n"));
    } else {
        // The time line waits for the first changed signal, so a row without changes writes
        // nothing.
        bool timeWritten = false;
        for (size_t i = 0; i < list.size() && int(i) < m_identifiers.size(); ++i) {
            if (!list[i]->changed)
                continue;
            if (!timeWritten) {
                Put('#');
                PutNumber(m_rowNumber);
                Put('\n');
                timeWritten = true;
            }
            ValueLine(*list[i], m_identifiers[int(i)], &line);
            Put(line);
        }
    }
    ExImFileIntf::WriteRow(data);
}

int ExImFileIntfVcd::Close(uint64_t lastSampleIndex)
{
    // The end time shows how long the last values hold. An index below the row number is passed
    // over, as VCD times must not run backwards.
    if (IsOpen() && lastSampleIndex >= m_rowNumber) {
        Put('#');
        PutNumber(lastSampleIndex);
        Put('\n');
    }
    return ExImFileIntf::Close(lastSampleIndex);
}
