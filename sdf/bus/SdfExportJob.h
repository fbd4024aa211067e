#pragma once

#include "base/VelRes.h"
#include "sdf/export/ExportSdf.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class ExportSdfLocal;
class SdfIntf;

// One export of a sample-data file: opens the file, checks the ranges and
// the signals, runs the export on the calling thread (which processes events
// meanwhile) and closes the file. The export is configured through
// GetExport() before Run: format, output folder and name, radix, signal
// selection, range type. Abort may be called from any thread.
//
// The export file is written in a fresh folder beside the output folder and
// moved to its name only when the export has ended complete: an aborted or
// failed export leaves an earlier file of that name as it was.
//
// Error entries name what is at fault; the ranges give 0xFFFFFFFF (a range
// starts after the last sample, or ends before it starts) or 0xFFFFFFFE (one
// ends after the last sample).
class SdfExportJob
{
public:
    static constexpr quint32 ErrorRangeStart = 0xFFFFFFFF;
    static constexpr quint32 ErrorRangeEnd = 0xFFFFFFFE;
    static constexpr quint32 ErrorSignal = 0xFFFFFFFF;
    static constexpr quint32 ErrorOutput = 0xFFFFFFFF;

    // Takes ownership of the export; null gives a plain ExportSdfLocal.
    explicit SdfExportJob(ExportSdfLocal* exportSdf = nullptr);
    ~SdfExportJob();
    SdfExportJob(const SdfExportJob&) = delete;
    SdfExportJob& operator=(const SdfExportJob&) = delete;

    ExportSdfLocal* GetExport() const { return m_export.get(); }
    // The file on the server's disk.
    void SetFileName(const QString& path) { m_fileName = path; }
    // The signals in export order; used with the selected-signals mode.
    void SetSignalIds(const QList<int32_t>& ids) { m_signalIds = ids; }
    void SetRanges(const QString& text) { m_ranges = text; }

    VelRes Run(bool* aborted);
    void Abort();
    // The export file, empty unless the export ended complete.
    QString OutputFileName() const { return m_outputFile; }

    // "10-20,35" gives {10, 20} and {35, -1}; empty parts are skipped,
    // parts of other shapes ignored, text that is no number reads as 0.
    static QList<ExportRange> ParseRanges(const QString& text);

private:
    std::unique_ptr<ExportSdfLocal> m_export;
    std::unique_ptr<SdfIntf> m_intf;
    QString m_fileName;
    QList<int32_t> m_signalIds;
    QString m_ranges;
    QString m_outputFile;
};
