#include "sdf/bus/SdfExportJob.h"

#include "sdf/bus/SdfFileLock.h"
#include "sdf/export/ExportSdfLocal.h"
#include "sdf/format/SdfFileLocal.h"
#include "sdf/format/SdfIntf.h"
#include "sdf/format/SignalDefinition.h"

SdfExportJob::SdfExportJob(ExportSdfLocal* exportSdf)
    : m_export(exportSdf ? exportSdf : new ExportSdfLocal), m_intf(std::make_unique<SdfIntf>())
{
}

SdfExportJob::~SdfExportJob() = default;

QList<ExportRange> SdfExportJob::ParseRanges(const QString& text)
{
    QList<ExportRange> ranges;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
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

    const int ranges = m_export->SetRanges(ParseRanges(m_ranges));
    if (ranges != 0) {
        const QString text = ranges == -1 ? QStringLiteral("A range of %1 starts after its last sample, %2.")
                                          : QStringLiteral("A range of %1 ends after its last sample, %2.");
        result.AddEntry(ranges == -1 ? ErrorRangeStart : ErrorRangeEnd,
                        text.arg(m_fileName).arg(int64_t(m_intf->SampleCount()) - 1));
        return result;
    }

    QVector<const SignalDefinition*> list;
    for (int32_t id : m_signalIds) {
        const SignalDefinition* definition = id > 0 ? m_intf->FindSignal(uint32_t(id)) : nullptr;
        if (!definition) {
            result.AddEntry(ErrorSignal,
                            QStringLiteral("Signal id %1 is not defined in %2.").arg(id).arg(m_fileName));
            return result;
        }
        list.append(definition);
    }
    m_export->SetSignalList(list);

    const int code = m_export->Run(aborted);
    if (code != 0)
        result.AddEntry(quint32(code), m_export->ErrorText());
    m_export->SetSdfIntf(nullptr);
    m_intf->Close();
    return result;
}

void SdfExportJob::Abort()
{
    m_export->Abort();
}

QString SdfExportJob::OutputFileName() const
{
    return m_export->GetOutputFileName();
}
