#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QtGlobal>

#include <chrono>

class QThread;
class UsbDriverIntf;
class UsbMsgReader;

// Takes the probe's messages out of the USB driver on a thread of its own, "UsbMsgThread",
// and hands each one on with ReceivedMsg (a 66048-byte pool buffer that the receiver
// releases). The FPGA link connects ReceivedMsg directly, so each message is processed on
// that thread before the next read.
class UsbReader : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStartWait{5000};

    explicit UsbReader(QObject* parent = nullptr);
    // Aborts the driver's read, then stops.
    ~UsbReader() override;

    // Stores the driver and starts reading.
    void AttachDriver(UsbDriverIntf* driver);
    // Starts the thread and returns once the worker reads; a running reader stays as it is.
    VelRes Start();
    // Ends a reader that still reads by aborting the driver's read, then ends the thread and
    // deletes worker and thread.
    void Stop();

    bool IsRunning() const;
    UsbDriverIntf* getDriver() const { return driver; }

signals:
    void StartWorker();
    void ReceivedMsg(quint8* buffer, uint length);

private:
    UsbDriverIntf* driver = nullptr; // not owned
    UsbMsgReader* worker = nullptr;  // owned; lives on thread
    QThread* thread = nullptr;       // owned
};
