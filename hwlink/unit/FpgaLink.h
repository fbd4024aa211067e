#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "hwlink/msg/HwSink.h"

// The link from a virtual probe to its probe FPGA; the virtual probe owns it.
class FpgaLink : public LoggingQObject
{
    Q_OBJECT
public:
    FpgaLink() : LoggingQObject(nullptr) {}

    virtual VelRes Open() = 0;
    virtual void Close() = 0;

    // Where the link's own messages (a corrupted packet) go; set before Open.
    void setMsgSink(HwMsgSink* sink) { msgSink = sink; }

protected:
    HwMsgSink* msgSink = nullptr;
};

// The link of a unit on one of the box's PCIe boards: the unit's traffic runs through the
// board's channel, so there is nothing to open or close.
class FpgaLinkFctCall : public FpgaLink
{
    Q_OBJECT
public:
    VelRes Open() override { return VelRes(); }
    void Close() override {}
};
