#include "sdf/export/ExImFileIntfVcd.h"

#include "sdf/export/ExImDataSignals.h"
#include "sdf/export/internal/BinaryDigits.h"

#include <QDateTime>
#include <QRegularExpression>

ExImFileIntfVcd::~ExImFileIntfVcd()
{
    if (IsOpen() && m_rowNumber == 0)
        Put("#0\n", 3);
}

QByteArray ExImFileIntfVcd::Identifier(uint32_t index)
{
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
    static const QRegularExpression range(QStringLiteral("\\[(\\d+)\\.\\.(\\d+)\\]$"));
    text.replace(range, QStringLiteral("[\\1:\\2]"));
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes) {
        if (uint8_t(c) <= ' ' || c == 0x7F)
            c = '_';
    }
    return bytes.isEmpty() ? QByteArray("_") : bytes;
}

int ExImFileIntfVcd::Open(bool forWriting)
{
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
    if (m_dumpPending) {
        m_dumpPending = false;
        // The time comes first, so that readers which expect one before any
        // value find it.
        Put('#');
        PutNumber(m_rowNumber);
        Put(QByteArrayLiteral("\n$dumpvars\n"));
        for (size_t i = 0; i < list.size() && int(i) < m_identifiers.size(); ++i) {
            PutValueLine(*list[i], m_identifiers[int(i)]);
        }
        Put(QByteArrayLiteral("$end\n\n"));
    } else {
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
            PutValueLine(*list[i], m_identifiers[int(i)]);
        }
    }
    ExImFileIntf::WriteRow(data);
}

const std::string& ExImFileIntfVcd::ValueLine(ExportSignal& signal, const QByteArray& identifier)
{
    std::string& line = signal.lastText;
    line.clear();
    if (signal.width <= 1) {
        line.push_back(char('0' + (signal.value.empty() ? 0 : (signal.value[0] & 1))));
    } else {
        line.resize(size_t(signal.width) + 2);
        line[0] = 'b';
        *BinaryDigits::Write(signal.value.data(), signal.width, &line[1]) = ' ';
    }
    line.append(identifier.constData(), size_t(identifier.size()));
    line.push_back('\n');
    signal.changed = false;
    return line;
}

void ExImFileIntfVcd::PutValueLine(ExportSignal& signal, const QByteArray& identifier)
{
    const std::string& line = ValueLine(signal, identifier);
    Put(line.data(), line.size());
}

int ExImFileIntfVcd::Close(uint64_t lastSampleIndex)
{
    if (IsOpen() && lastSampleIndex >= m_rowNumber) {
        Put('#');
        PutNumber(lastSampleIndex);
        Put('\n');
    }
    return ExImFileIntf::Close(lastSampleIndex);
}
