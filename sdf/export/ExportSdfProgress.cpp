/*
 * Reports an export's progress from a timer, with a mutex between the timer's thread and whichever
 * thread detaches the target.
 */
#include "sdf/export/ExportSdfProgress.h"

#include "sdf/export/ExportSdf.h"

#include <QMutexLocker>
#include <QTimer>

ExportSdfProgress::ExportSdfProgress(ExportSdf* target) : m_target(target) {}

void ExportSdfProgress::Detach()
{
    QMutexLocker locker(&m_mutex);
    m_target = nullptr;
}

void ExportSdfProgress::Start(int intervalMs)
{
    // Made on the first Start rather than in the constructor, so the timer belongs to the thread
    // that runs this slot.
    if (!m_timer) {
        m_timer = new QTimer(this);
        connect(m_timer, &QTimer::timeout, this, &ExportSdfProgress::TimeoutSlot);
    }
    m_timer->start(intervalMs);
}

void ExportSdfProgress::Stop()
{
    if (m_timer)
        m_timer->stop();
}

void ExportSdfProgress::TimeoutSlot()
{
    // Held for the whole report, so a Detach meanwhile waits for it; UpdateProgress must not call
    // Detach itself, as the mutex is not recursive.
    QMutexLocker locker(&m_mutex);
    if (m_target)
        m_target->UpdateProgress();
}
