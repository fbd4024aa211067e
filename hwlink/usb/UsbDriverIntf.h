#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "hwlink/msg/HwSink.h"

#include <QString>

#include <QtGlobal>
#include <atomic>

class HwCmd;
class HwMsg;

// The byte-level access to one USB probe: writes link packets to it, hands its messages over
// to one consumer at a time (the USB message reader) and passes on the sample data and the
// data pipe's messages to its sink, each on the driver's own thread.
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

    // Where the data pipe's samples and messages go; not owned. Any thread: what is still
    // queued to the driver's thread goes to the sink of the moment it is delivered.
    void setSink(HwSink* value) { sink = value; }

public slots:
    // The message reader's hand-off point, on its thread.
    virtual void ProbeMsgSlot(quint8* data, uint length) = 0;

protected:
    // The data reader's sink: queues each command or message to the thread this driver lives
    // on, where the driver's sink takes it.
    HwSink* DataHandOff() { return &handOff; }

private:
    class HandOff : public HwSink
    {
    public:
        explicit HandOff(UsbDriverIntf& driver) : driver(driver) {}
        void TakeMsg(std::unique_ptr<HwMsg> msg) override;
        void TakeCmd(std::unique_ptr<HwCmd> cmd) override;

    private:
        UsbDriverIntf& driver;
    };

    std::atomic<HwSink*> sink{nullptr};
    HandOff handOff{*this};
};
