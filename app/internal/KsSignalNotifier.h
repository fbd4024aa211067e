#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the thread that created the notifier. The
// signal handler only writes one byte into a pipe (async-signal-safe); the main thread's
// event loop reads it and emits Interrupted, so nothing is deleted from the handler.
class KsSignalNotifier : public QObject
{
    Q_OBJECT
public:
    explicit KsSignalNotifier(QObject* parent = nullptr);
    ~KsSignalNotifier() override;

    // A signal arrived, whether or not Interrupted was emitted for it yet (true also while
    // the event loop did not run, as during the start).
    static bool Pending();

signals:
    void Interrupted();

private slots:
    void Drain();

private:
    QSocketNotifier* notifier = nullptr;
};
