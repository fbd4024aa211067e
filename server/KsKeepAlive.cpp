/*
 * Quits the application once the deadline passes without being renewed. Apply moves the deadline
 * and has timer changes run on the object's own thread, where CheckTimeout compares the clock with
 * the deadline at each tick.
 */
#include "server/KsKeepAlive.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

KsKeepAlive::KsKeepAlive() : QObject(nullptr) {}

KsKeepAlive::~KsKeepAlive() = default;

template <typename Fn> void KsKeepAlive::OnOwnThread(Fn fn)
{
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection);
}

qint64 KsKeepAlive::Elapsed() const
{
    return clockStarted ? clock.elapsed() : 0;
}

VelRes KsKeepAlive::Apply(bool start, bool stop, bool updateMaxDelay, qint32 maxDelayMs, bool heartBeat)
{
    if (!clockStarted) {
        clock.start();
        clockStarted = true;
        // Queued calls keep their order, so the timer exists before a start or stop queued below
        // reaches it.
        OnOwnThread([this] {
            checkTimer = new QTimer(this);
            checkTimer->setInterval(checkInterval);
            connect(checkTimer, &QTimer::timeout, this, &KsKeepAlive::CheckTimeout);
        });
    }
    if (start) {
        running = true;
        OnOwnThread([this] { checkTimer->start(); });
        deadline = Elapsed() + maxDelay;
    }
    if (stop) {
        running = false;
        OnOwnThread([this] { checkTimer->stop(); });
    }
    if (updateMaxDelay)
        UpdateMaxDelay(quint32(maxDelayMs));
    if (heartBeat)
        HeartBeat();
    return VelRes();
}

void KsKeepAlive::UpdateMaxDelay(quint32 value)
{
    maxDelay = value;
    deadline = Elapsed() + value;
    // A tenth of the delay: 10000 ms gives a check every 1000 ms. The minimum of 1 matters for
    // delays below 10, as a zero interval would fire on every pass of the event loop.
    const int interval = qMax(1, int(value / 10));
    checkInterval = interval;
    OnOwnThread([this, interval] {
        // Before the first command there is no timer yet; it takes checkInterval when it is
        // created.
        if (checkTimer)
            checkTimer->setInterval(interval);
    });
}

void KsKeepAlive::HeartBeat()
{
    deadline = Elapsed() + maxDelay;
}

void KsKeepAlive::CheckTimeout()
{
    if (Elapsed() > deadline) {
        running = false;
        if (checkTimer)
            checkTimer->stop();
        QCoreApplication::quit();
    }
}
