#pragma once

#include <QMutex>
#include <QObject>

class ExportSdf;
class QTimer;

// The progress timer of an export. It lives in the main thread; Start and
// Stop reach it as queued calls. Detach, callable from any thread, makes
// sure that no progress report runs once it has returned, so the export may
// go away while the object waits for its deferred deletion.
class ExportSdfProgress : public QObject
{
    Q_OBJECT

public:
    explicit ExportSdfProgress(ExportSdf* target);
    void Detach();

public slots:
    void Start(int intervalMs);
    void Stop();
    void TimeoutSlot();

private:
    QMutex m_mutex; // guards m_target
    ExportSdf* m_target;
    QTimer* m_timer = nullptr;
};
