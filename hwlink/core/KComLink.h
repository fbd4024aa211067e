#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

class HwCmd;
class HwMsg;

// A probe interface's path to its hardware: brings up the transport and hands upwards what
// the hardware sends, hardware messages and hardware-side commands (captured sample data).
class KComLink : public LoggingQObject
{
    Q_OBJECT
public:
    explicit KComLink(QObject* parent = nullptr) : LoggingQObject(parent) {}

    virtual VelRes Open() = 0;

signals:
    void HwMsgSignal(HwMsg* msg);
    void HwCmdSignal(HwCmd* cmd);
};
