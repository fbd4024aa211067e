/*
 * Checks the ranges, runs the derived class's ExportRun on the global thread pool and reports
 * progress while the caller waits. SetSdfIntf must come before SetRanges, which compares the
 * ranges with the file's sample count and sums the total that Percent divides by. The run
 * publishes its position in atomics, because Percent reads them from another thread.
 */
#include "sdf/export/ExportSdf.h"

#include "base/VelMsgBox.h"
#include "base/VelWorker.h"
#include "sdf/export/ExImDataSignals.h"
#include "sdf/export/ExImFileIntf.h"
#include "sdf/export/ExportSdfProgress.h"
#include "sdf/format/SdfIntf.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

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
        // The sign is tested first: cast to unsigned, -1 would exceed every start. When several
        // ranges fail, the last failure decides the result.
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
    // With 100 samples finished, a range from 500 now at 550 and 400 samples in total, this gives
    // 150 / 400 = 37.5 %. The values are loaded one by one while the run changes them, so the
    // comparison keeps the unsigned difference from wrapping.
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

    // The calling thread turns its event loop until the task ends, so that
    // what lives on it goes on; without an application it just waits.
    std::unique_ptr<QEventLoop> loop;
    if (QCoreApplication::instance())
        loop = std::make_unique<QEventLoop>();
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false; // under mutex
    int result = 0;
    // The task uses this function's locals by reference, so Run must not return before the task is
    // through with them. Its quit is queued because a direct one would be lost if the task ended
    // before exec began.
    QThreadPool::globalInstance()->start([&] {
        result = ExportRun();
        // Before finished: the loop lives until the wait below has seen it.
        if (loop)
            QMetaObject::invokeMethod(loop.get(), "quit", Qt::QueuedConnection);
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        // Notified under the lock, so the waiter cannot return and destroy the condition variable
        // during the call.
        ended.notify_all();
    });
    if (loop)
        loop->exec();
    {
        // The loop may quit before finished is set, so its end alone does not prove that the task
        // is done.
        std::unique_lock<std::mutex> lock(mutex);
        VelWaitUntil(
            ended, lock, [&] { return finished; }, "an export to end");
    }

    if (progress) {
        progress->Detach();
        // Queued ahead of the deletion on the same thread, so Stop still finds the object alive.
        QMetaObject::invokeMethod(progress, "Stop", Qt::QueuedConnection);
        progress->deleteLater();
    }
    if (aborted)
        *aborted = m_abort;
    return result;
}

void ExportSdf::WriteRow()
{
    // Without a hint, as for the first row of an export of changes, the record goes alone.
    if (m_writer)
        m_writer->WriteRow(m_changedHint ? ExImDataSignals(&m_record, m_changedHint, m_changedCount)
                                         : ExImDataSignals(&m_record));
}
