#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QtGlobal>

class FpgaLink;
class HwMsgSink;

// The server's object for one probe or one unit of a box's board: it owns the FPGA link and
// takes the encoded KCom command frames for the probe software (SendEmbSwCmd); the hardware
// messages that come back go to its sink (the probe interface's router), on the thread that
// receives them.
//
// The link's log lines are forwarded directly, on the thread that emits them: a virtual probe
// is made on a pool thread that runs no event loop, where queued signals would never arrive.
class VirtualProbe : public LoggingQObject
{
    Q_OBJECT
public:
    enum LinkKind
    {
        kFctCallLink = 1,
        kUsbLink = 3
    };

    // The sink is not owned; without one the messages are dropped.
    VirtualProbe(LinkKind kind, HwMsgSink* sink);
    ~VirtualProbe() override;

    virtual VelRes Open() { return VelRes(); }
    virtual void Close() {}
    // 0, or the status of the failed hand-over.
    virtual qint32 SendEmbSwCmd(const quint8* frame, quint32 length) = 0;

    FpgaLink* getFpgaLink() const { return fpgaLink; }

protected:
    HwMsgSink* sink;
    FpgaLink* fpgaLink; // owned
};
