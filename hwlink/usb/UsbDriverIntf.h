#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QString>
#include <QtGlobal>

class HwCmd;
class HwMsg;

// The byte-level access to one USB probe: writes link packets to it, hands its messages over
// to one consumer at a time (the USB message reader) and passes on the sample data and the
// data pipe's messages, each on the driver's own thread.
class UsbDriverIntf : public LoggingQObject
{
    Q_OBJECT
public:
    // The message type ReadMsg gives for a probe message.
    static constexpr qint32 kProbeMsg = 1;
    // Bytes the destination of ReadMsg holds.
    static constexpr quint32 kMsgSize = 1024;
    static constexpr quint32 kAbortedLength = 0xFFFFFFFF;

    explicit UsbDriverIntf(QObject* parent = nullptr);

    virtual VelRes Open() = 0;
    virtual VelRes Close() = 0;
    virtual QString Description() const = 0;
    virtual qint32 VendorId() const = 0;
    virtual qint32 ProductId() const = 0;
    // Returns when the device has taken the bytes.
    virtual VelRes Write(const quint8* buffer, quint32 length) = 0;
    // Blocks until the next probe message or an abort. An abort gives length 0xFFFFFFFF,
    // type 0 and aborted.
    virtual VelRes ReadMsg(quint8* destination, quint32& length, qint32& type, bool& aborted) = 0;
    // Ends the ReadMsg that waits, or the next one.
    virtual void AbortRead() = 0;

signals:
    void HwCmdSignal(HwCmd* cmd);
    void HwMsgSignal(HwMsg* msg);

public slots:
    // The message reader's hand-off point, on its thread.
    virtual void ProbeMsgSlot(quint8* data, uint length) = 0;
    // Emit, then delete: every receiver is connected directly and has finished with the
    // command or message when its slot returns.
    void HwCmdDataSlot(HwCmd* cmd);
    void HwMsgDataSlot(HwMsg* msg);
};
