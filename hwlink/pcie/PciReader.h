#pragma once

#include "base/VelLog.h"

#include <QObject>
#include <QString>

class PciChannel;
class PciDriver;
class PciReaderWorker;
class QThread;

// The reader of one PCIe channel: its worker runs on a thread of its own ("PciReaderWorker")
// from construction on. Its Log carries the worker's diagnostic lines and is connected to no
// log by the channel.
class PciReader : public QObject
{
    Q_OBJECT
public:
    PciReader(PciDriver* driver, PciChannel* channel);
    // Stops the worker and waits for its thread; see Stop.
    ~PciReader() override;

    // Sets the stop flag, wakes a pending read and waits up to kStopWaitMs for the thread.
    // False when the thread did not end in time: then it is left running (never terminated),
    // and the driver and channel must outlive it.
    bool Stop();

    static constexpr int kStopWaitMs = 5000;

signals:
    void StartWorker();
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

private:
    PciReaderWorker* worker; // lives on thread
    QThread* thread;
    bool running = true;
};
