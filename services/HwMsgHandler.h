#pragma once

#include "base/LoggingQObject.h"

class HwMsg;
class HwMsgGenericMsg;
class KsEngineManagement;
class KsHwUnitEngineMap;

// Offers each hardware message to the hardware-unit engines, in the map's order, until one
// takes it; a generic message that none of them consumed is logged and sent to the clients as
// a hardware-unit message. Runs on the thread that delivers the message; the walk holds the
// map's read lock, so an engine being taken out of the map waits for it and is never offered
// a message once it is out.
class HwMsgHandler : public LoggingQObject
{
    Q_OBJECT
public:
    HwMsgHandler(KsHwUnitEngineMap* engines, KsEngineManagement* mgmtEngine, QObject* parent = nullptr);

    void HandleMsg(HwMsg* msg);
    // The log's message type for a generic message: Broadcast for one about no resource,
    // otherwise by its severity.
    static VelLog::MessageType LogTypeOf(const HwMsgGenericMsg& msg);

private:
    void DumpGenericMsg(HwMsgGenericMsg* msg);

    KsHwUnitEngineMap* engines;
    KsEngineManagement* mgmtEngine;
};
