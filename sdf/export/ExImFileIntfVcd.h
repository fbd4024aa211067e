#pragma once

#include "sdf/export/ExImFileIntf.h"

#include <QByteArray>
#include <QVector>

#include <string>

struct ExportSignal;

// Writes an export as an IEEE 1364 value change dump. Signals get the
// identifiers a, b, ... z, ba, bb, ... in export order (base 26 with the
// digits a to z); the row number is the time in units of the 1 ns timescale.
// The first row dumps every signal under $dumpvars; later rows write the
// signals that changed after a "#<time>" line.
//
// Rows must come with rising row numbers; the export sees to it across ranges.
class ExImFileIntfVcd : public ExImFileIntf
{
public:
    ~ExImFileIntfVcd() override;

    int Open(bool forWriting) override;
    int Close(uint64_t lastSampleIndex) override;
    QString FileName() const override { return BuildFileName(QStringLiteral("vcd")); }
    void WriteRow(const ExImDataSignals& data) override;

    static QByteArray Identifier(uint32_t index);
    // The value line of a signal ("1a\n", "b0101 b\n"), kept as its last
    // text; clears its changed flag.
    static const std::string& ValueLine(ExportSignal& signal, const QByteArray& identifier);
    const QVector<QByteArray>& Identifiers() const { return m_identifiers; }
    // A signal name as a VCD reference: blanks and control characters become
    // "_", and a range written "[7..0]" becomes "[7:0]".
    static QByteArray Reference(const QString& name);

private:
    void WriteHeader();
    void PutValueLine(ExportSignal& signal, const QByteArray& identifier);

    bool m_dumpPending = false;
    QVector<QByteArray> m_identifiers;
};
