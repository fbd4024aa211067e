#include "sdf/export/ExportSdf.h"

#include "base/VelMsgBox.h"
#include "sdf/export/ExImDataSignals.h"
#include "sdf/export/ExImFileIntf.h"
#include "sdf/export/ExportSdfProgress.h"
#include "sdf/format/SdfIntf.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

ExportSdf::ExportSdf(QObject* parent) : Export(parent) {}

ExportSdf::~ExportSdf() = default;

void ExportSdf::Reset()
{
    m_outputFolder.clear();
    m_outputName = QStringLiteral("export");
    m_format = Csv;
    m_radix = 1;
    m_intf = nullptr;
    m_ranges.clear();
    m_rangeFirst = 0;
    m_current = 0;
    m_finishedSamples = 0;
    m_samplesToExport = 0;
}

int ExportSdf::SetRanges(const QList<ExportRange>& ranges)
{
    const uint64_t count = m_intf ? m_intf->SampleCount() : 0;
    // With no samples at all every range lies beyond the end.
    const int64_t lastSample = int64_t(count) - 1;
    int result = 0;
    m_samplesToExport = 0;
    for (const ExportRange& range : ranges) {
        if (lastSample < 0 || uint64_t(lastSample) < range.first)
            result = -1;
        else if (range.last != -1 && lastSample < range.last)
            result = -2;
        if (range.last == -1)
            m_samplesToExport += 1;
        else if (uint64_t(range.last) >= range.first)
            m_samplesToExport += uint64_t(range.last) - range.first + 1;
        else
            result = -1; // a range that ends before it starts exports nothing sound
    }
    m_ranges = ranges;
    if (result != 0) {
        VelMsgBox::Instance()->critical(
            nullptr, QStringLiteral("Range Error"),
            QStringLiteral("The selected samples are exceeding the last sample number, which is %1.")
                .arg(lastSample));
    }
    return result;
}

double ExportSdf::Percent() const
{
    if (m_samplesToExport == 0)
        return 0;
    const uint64_t current = m_current.load();
    const uint64_t first = m_rangeFirst.load();
    const uint64_t done = m_finishedSamples.load() + (current > first ? current - first : 0);
    return double(done) / double(m_samplesToExport) * 100.0;
}

void ExportSdf::UpdateProgress()
{
    emit Progress(Percent());
}

int ExportSdf::Run(bool* aborted)
{
    ExportSdfProgress* progress = nullptr;
    if (m_progressTimer && QCoreApplication::instance()) {
        progress = new ExportSdfProgress(this);
        progress->moveToThread(QCoreApplication::instance()->thread());
        QMetaObject::invokeMethod(progress, "Start", Qt::QueuedConnection, Q_ARG(int, 100));
    }

    QSemaphore done;
    int result = 0;
    QThreadPool::globalInstance()->start([this, &done, &result] {
        result = ExportRun();
        done.release();
    });
    while (!done.tryAcquire(1, 10))
        QCoreApplication::processEvents();

    if (progress) {
        progress->Detach();
        QMetaObject::invokeMethod(progress, "Stop", Qt::QueuedConnection);
        progress->deleteLater();
    }
    if (aborted)
        *aborted = m_abort;
    return result;
}

void ExportSdf::WriteRow()
{
    if (m_writer)
        m_writer->WriteRow(ExImDataSignals(&m_record));
}
