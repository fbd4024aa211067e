#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "hwlink/msg/HwSink.h"

// A probe interface's path to its hardware: brings up the transport and hands what the
// hardware sends (hardware messages and hardware-side commands, captured sample data) to its
// sink, the probe interface's router.
class KComLink : public LoggingQObject
{
    Q_OBJECT
public:
    explicit KComLink(QObject* parent = nullptr) : LoggingQObject(parent) {}

    // Not owned; set before Open.
    void setSink(HwSink* value) { sink = value; }
    virtual VelRes Open() = 0;

protected:
    HwSink* sink = nullptr;
};
