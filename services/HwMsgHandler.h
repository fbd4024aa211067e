#pragma once

#include "base/LoggingQObject.h"

class HwMsg;
class KsEngineManagement;
class KsHwUnitEngineMap;

// Offers each hardware message to the hardware-unit engines; a generic message that none
// of them consumed is logged and sent to the clients as a hardware-unit message. Runs on
// the thread that delivers the message.
class HwMsgHandler : public LoggingQObject
{
    Q_OBJECT
public:
    HwMsgHandler(KsHwUnitEngineMap* engines, KsEngineManagement* mgmtEngine, QObject* parent = nullptr);

    void HandleMsg(HwMsg* msg);

private:
    KsHwUnitEngineMap* engines;
    KsEngineManagement* mgmtEngine;
};
