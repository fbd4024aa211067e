#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QtGlobal>

class FpgaLink;
class HwMsg;

// The server's object for one probe or one unit of a box's board: it owns the FPGA link,
// takes the encoded KCom command frames for the probe software (SendEmbSwCmd) and emits the
// hardware messages that come back.
//
// The link's messages and log lines are forwarded directly, on the thread that emits them: a
// virtual probe is made on a pool thread that runs no event loop, where queued signals would
// never arrive.
class VirtualProbe : public LoggingQObject
{
    Q_OBJECT
public:
    enum LinkKind
    {
        kFctCallLink = 1,
        kUsbLink = 3
    };

    explicit VirtualProbe(LinkKind kind);
    ~VirtualProbe() override;

    virtual VelRes Open() { return VelRes(); }
    virtual void Close() {}
    // 0, or the status of the failed hand-over.
    virtual qint32 SendEmbSwCmd(const quint8* frame, quint32 length) = 0;

    FpgaLink* getFpgaLink() const { return fpgaLink; }

signals:
    void HwMsgSignal(HwMsg* msg);

protected:
    FpgaLink* fpgaLink; // owned
};
