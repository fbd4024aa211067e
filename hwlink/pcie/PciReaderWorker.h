#pragma once

#include "base/VelLog.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class PciChannel;
class PciDriver;

// The loop of a channel's reader thread ("PciReaderWorker"): reads what the board sends into
// pool buffers and hands each to the channel, message packets on this thread, data blocks to
// the channel's data worker. A read that fails is followed by a pause that grows from 10 to
// 80 ms while the reads keep failing, so a board that keeps failing does not spin a CPU.
class PciReaderWorker : public QObject
{
    Q_OBJECT
public:
    PciReaderWorker(PciDriver* driver, PciChannel* channel);

    // Any thread: the loop ends at its next look at the flag; a pending read returns at once.
    void Stop();
    bool isStopped() const { return stopFlag.load(); }

    static std::chrono::milliseconds BackOff(int failures);

signals:
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

public slots:
    void Run();

private:
    PciDriver* driver;   // not owned
    PciChannel* channel; // not owned
    std::atomic<bool> stopFlag{false};
    std::mutex pauseMutex; // with stopped, lets Stop cut a pause short
    std::condition_variable stopped;
};
