#pragma once

#include "sdf/export/ExportRecord.h"

#include <QObject>
#include <QString>

#include <memory>

class ExImFileIntf;

// What every export has: the writer, where the file goes, the format and
// the radix of the values.
class Export : public QObject
{
    Q_OBJECT

public:
    enum Format
    {
        Csv = 0,
        CsvOfChanges = 1,
        Vcd = 2
    };

    explicit Export(QObject* parent = nullptr);
    ~Export() override;

    void SetOutputFolder(const QString& folder) { m_outputFolder = folder; }
    QString GetOutputFolder() const { return m_outputFolder; }
    void SetOutputName(const QString& name) { m_outputName = name; }
    void SetFormat(int format) { m_format = format; }
    // 0 binary, 1 hexadecimal, 2 unsigned, 3 two's-complement, 4 sign-and-magnitude decimal.
    void SetRadix(int radix) { m_radix = radix; }
    void SetTimeSuffix(bool on) { m_timeSuffix = on; }

    // The writer's file name; empty before the writer exists.
    QString GetOutputFileName() const;

protected:
    std::unique_ptr<ExImFileIntf> m_writer;
    QString m_outputFolder;
    QString m_outputName = QStringLiteral("export");
    int m_format = Csv;
    int m_radix = 1;
    bool m_timeSuffix = false;
    ExportRecord m_record;
};
