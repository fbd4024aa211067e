#pragma once

#include "sdf/export/CsvRowText.h"
#include "sdf/export/ExImFileIntf.h"

#include <QByteArray>

#include <string>

struct ExportSignal;

// Writes an export as CSV. After four comment lines (names, widths in bits,
// radix names) and an empty line, each row is the row number followed by the
// value texts:
//
//   # Sample Nr,clk,data
//   # -,1,8
//   # -,hex,hex
//
//   0,1,0f
//
// A name that holds a comma, a quote or a line break is quoted, its quotes
// doubled, so that every line keeps one field per signal.
class ExImFileIntfCsv : public ExImFileIntf
{
public:
    enum HeaderLine
    {
        Names = 1,
        Widths = 2,
        ByteOffsets = 4,
        Radixes = 8
    };

    int Open(bool forWriting) override;
    QString FileName() const override { return BuildFileName(QStringLiteral("csv")); }
    void WriteRow(const ExImDataSignals& data) override;

    // The text of a value in one of the export radixes: 0 binary, 1 hexadecimal
    // (lower case, two digits per byte; binary for one bit), 2 unsigned,
    // 3 two's-complement and 4 sign-and-magnitude decimal; empty otherwise.
    static void FormatValue(const uint8_t* bytes, uint32_t width, int radix, std::string* text);
    static QByteArray RadixName(int radix);

private:
    void WriteHeader(int lines);

    CsvRowText m_rows;
};
