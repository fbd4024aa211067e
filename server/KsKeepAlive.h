#pragma once

#include "base/VelRes.h"

#include <QElapsedTimer>
#include <QObject>

#include <atomic>

class QTimer;

// Heartbeat watchdog that a client can start: once running, the application
// quits when no heartbeat arrives within maxDelay milliseconds.
//
// Commands arrive on the management engine's worker thread; the watchdog and
// its check timer live on the main thread, where the check runs. Timer changes
// asked for on another thread are queued to the watchdog's thread, in the
// order asked. maxDelay and deadline are atomic, as they are written by the
// worker thread and read by the check.
class KsKeepAlive : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 DefaultMaxDelayMs = 10000;
    static constexpr int DefaultCheckIntervalMs = 1000;

    KsKeepAlive();
    ~KsKeepAlive() override;

    // Applies a keep-alive command's flags, in the order start, stop,
    // updateMaxDelay, heartBeat. Always an empty result.
    template <typename Cmd> VelRes Handle(const Cmd& cmd)
    {
        return Apply(cmd.getStart(), cmd.getStop(), cmd.getUpdateMaxDelay(), cmd.getMaxDelay(),
                     cmd.getHeartBeat());
    }
    VelRes Apply(bool start, bool stop, bool updateMaxDelay, qint32 maxDelayMs, bool heartBeat);

    // A negative value from a client is taken as the same 32 bits, unsigned.
    void UpdateMaxDelay(quint32 value);
    void HeartBeat();

    quint32 getMaxDelay() const { return maxDelay; }
    // Milliseconds on the watchdog's clock, which starts with the first command.
    qint64 getDeadline() const { return deadline; }
    qint64 Elapsed() const;
    // State of the check timer as last asked for (changes may still be queued).
    bool isRunning() const { return running; }
    int getCheckInterval() const { return checkInterval; }

public slots:
    void CheckTimeout();

private:
    // Runs fn on the watchdog's thread: at once when called there, else queued.
    template <typename Fn> void OnOwnThread(Fn fn);

    QElapsedTimer clock;
    std::atomic<bool> clockStarted{false};
    QTimer* checkTimer = nullptr; // child; created on the watchdog's thread by the first command
    std::atomic<quint32> maxDelay{DefaultMaxDelayMs};
    // 64-bit, so that it does not wrap after 49.7 days of running.
    std::atomic<qint64> deadline{0};
    std::atomic<bool> running{false};
    std::atomic<int> checkInterval{DefaultCheckIntervalMs};
};
