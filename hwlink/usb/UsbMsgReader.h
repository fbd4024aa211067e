#pragma once

#include "base/LoggingQObject.h"
#include "hwlink/core/WorkerLoop.h"

#include <QtGlobal>

class UsbDriverIntf;

// The worker of the USB message reader, on "UsbMsgThread": takes each probe message out of
// the driver into a pool buffer of its own and hands it on with ReceivedMsg, whose receiver
// releases the buffer. Ends when the driver reports an abort or an unknown message type.
class UsbMsgReader : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr quint32 kBufferSize = 66048;

    explicit UsbMsgReader(UsbDriverIntf* driver);

    WorkerLoop& getLoop() { return loop; }

signals:
    void ReceivedMsg(quint8* buffer, uint length);

public slots:
    void Run();

private:
    UsbDriverIntf* driver; // not owned
    WorkerLoop loop;
};
