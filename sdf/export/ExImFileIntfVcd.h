#pragma once

#include "sdf/export/ExImFileIntf.h"

#include <QByteArray>
#include <QVector>

#include <string>
#include <vector>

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
    // What follows a signal's value in its lines: " <identifier>\n" for a
    // bus, "<identifier>\n" for a bit.
    static std::string LineTail(uint32_t width, const QByteArray& identifier);
    // The value line of a signal ("1a\n", "b0101 b\n") at out, its tail
    // given; returns its end. It takes at most LineSize(width, tail) bytes.
    static char* PutLine(char* out, const ExportSignal& signal, const std::string& tail);
    static size_t LineSize(uint32_t width, const std::string& tail) { return 1 + width + tail.size(); }
    const QVector<QByteArray>& Identifiers() const { return m_identifiers; }
    // A signal name as a VCD reference: blanks and control characters become
    // "_", and a range written "[7..0]" becomes "[7:0]".
    static QByteArray Reference(const QString& name);

private:
    void WriteHeader();
    // The line of a signal; clears its changed flag.
    void PutValueLine(ExportSignal& signal, size_t index);

    bool m_dumpPending = false;
    QVector<QByteArray> m_identifiers;
    std::vector<std::string> m_tails;
    size_t m_rowMost = 0; // bytes a row may take, time mark and every line
};
