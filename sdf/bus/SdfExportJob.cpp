/*
 * Turns a file name, a range text and a list of signal ids into one finished export file. Run
 * opens the source under its file lock, checks the ranges and then the ids, and hands both to the
 * export, which writes into a temporary folder. A complete result is then synced and renamed into
 * the output folder. The first check that fails ends the run with an entry in the result.
 */
#include "sdf/bus/SdfExportJob.h"

#include "base/VelDurable.h"
#include "sdf/bus/SdfFileLock.h"
#include "sdf/export/ExportSdfLocal.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfIntf.h"
#include "sdf/format/SignalDefinition.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

SdfExportJob::SdfExportJob(ExportSdfLocal* exportSdf)
    : m_export(exportSdf ? exportSdf : new ExportSdfLocal), m_intf(std::make_unique<SdfIntf>())
{
}

SdfExportJob::~SdfExportJob() = default;

QList<ExportRange> SdfExportJob::ParseRanges(const QString& text)
{
    QList<ExportRange> ranges;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // Skipping empty parts makes "35-" and "-35" both read as the single number 35.
        const QStringList numbers = part.split(QLatin1Char('-'), Qt::SkipEmptyParts);
        ExportRange range;
        if (numbers.size() == 1) {
            range.first = numbers[0].trimmed().toULongLong();
        } else if (numbers.size() == 2) {
            range.first = numbers[0].trimmed().toULongLong();
            range.last = numbers[1].trimmed().toLongLong();
        } else {
            continue;
        }
        ranges.append(range);
    }
    return ranges;
}

VelRes SdfExportJob::Run(bool* aborted)
{
    VelRes result;
    if (aborted)
        *aborted = false;
    // Cleared first, so that a failed run does not show the file of an earlier one.
    m_outputFile.clear();
    int opened = 0;
    {
        // Not while a bus operation appends to the file.
        SdfFileLock lock(m_fileName);
        opened = m_intf->Open(new SdfFileLocal(m_fileName));
    }
    if (opened != 0) {
        result.AddEntry(quint32(opened), QStringLiteral("The sample-data file %1 cannot be opened: %2.")
                                             .arg(m_fileName, SdfIntf::OpenFailureText(m_fileName, opened)));
        return result;
    }
    m_export->SetSdfIntf(m_intf.get());

    const QList<ExportRange> parsed = ParseRanges(m_ranges);
    for (const ExportRange& range : parsed) {
        // A last of -1 marks a range given as a single number, which has no end to compare. For
        // "20-10" the test reads 10 < 20, so the run ends before the export sees any range.
        if (range.last != -1 && uint64_t(range.last) < range.first) {
            result.AddEntry(ErrorRangeStart, QStringLiteral("The range %1-%2 of %3 ends before it starts.")
                                                 .arg(range.first)
                                                 .arg(range.last)
                                                 .arg(m_fileName));
            return result;
        }
    }
    const int ranges = m_export->SetRanges(parsed);
    if (ranges != 0) {
        // Sample numbers count from 0, so a file of 1000 samples names 999 as its last.
        const QString text = ranges == -1 ? QStringLiteral("A range of %1 starts after its last sample, %2.")
                                          : QStringLiteral("A range of %1 ends after its last sample, %2.");
        result.AddEntry(ranges == -1 ? ErrorRangeStart : ErrorRangeEnd,
                        text.arg(m_fileName).arg(int64_t(m_intf->SampleCount()) - 1));
        return result;
    }

    QVector<const SignalDefinition*> list;
    for (int32_t id : m_signalIds) {
        // Zero and negative ids are turned away before the cast, which would make a negative one a
        // large positive id.
        const SignalDefinition* definition = id > 0 ? m_intf->FindSignal(uint32_t(id)) : nullptr;
        if (!definition) {
            result.AddEntry(ErrorSignal,
                            QStringLiteral("Signal id %1 is not defined in %2.").arg(id).arg(m_fileName));
            return result;
        }
        list.append(definition);
    }
    m_export->SetSignalList(list);

    // On the same file system as the output folder, so that the finished file moves in
    // one step; it goes with everything in it.
    const QString folder = m_export->GetOutputFolder();
    QTemporaryDir staging(folder + QStringLiteral("/.export-XXXXXX"));
    if (!staging.isValid()) {
        result.AddEntry(ErrorOutput, QStringLiteral("The export file cannot be created in %1.").arg(folder));
    } else {
        m_export->SetOutputFolder(staging.path());
        bool stopped = false;
        const int code = m_export->Run(&stopped);
        // Put back before the outcome is looked at, so that failed and stopped runs also leave the
        // configured folder for the next Run.
        m_export->SetOutputFolder(folder);
        if (aborted)
            *aborted = stopped;
        // The export was given the staging path, so its message is rewritten to name the
        // configured folder.
        if (code != 0)
            result.AddEntry(quint32(code), m_export->ErrorText().replace(staging.path(), folder));
        const QString written = m_export->GetOutputFileName();
        if (code == 0 && !stopped && !written.isEmpty()) {
            const QString target = folder + QLatin1Char('/') + QFileInfo(written).fileName();
            // On the disk before it takes its name (which may be an earlier file's): a lost
            // machine leaves the old file or the whole new one.
            QString why;
            if (!VelDurable::SyncData(written))
                why = QString::fromLocal8Bit(std::strerror(errno));
            else if (VelDurable::RenameOver(written, target, &why))
                m_outputFile = target;
            // Still empty from the start of Run if either the sync or the rename failed; why then
            // holds the reason.
            if (m_outputFile.isEmpty())
                result.AddEntry(
                    ErrorOutput,
                    QStringLiteral("The export file %1 cannot be put in place: %2.").arg(target, why));
        }
    }
    m_export->SetSdfIntf(nullptr);
    m_intf->Close();
    return result;
}

// Only passes the request on; Run learns of it from the stopped flag and leaves the staged file to
// go with its folder.
void SdfExportJob::Abort()
{
    m_export->Abort();
}
