#pragma once

#include "base/LoggingQObject.h"

class HwMsg;
class KComIntf;

// The hardware unit of one engine: blocking register access through the unit's KCom
// encoder. This form has no register access yet and consumes no message.
class HwUnit : public LoggingQObject
{
    Q_OBJECT
public:
    explicit HwUnit(KComIntf* probe, QObject* parent = nullptr);

    KComIntf* getProbe() const { return probe; }
    void HwMsgHandler(HwMsg* msg);

private:
    KComIntf* probe;
};
