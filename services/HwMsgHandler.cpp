#include "services/HwMsgHandler.h"

#include "hwlink/HwMsg.h"
#include "hwlink/HwMsgGenericMsg.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"
#include "services/KsHwUnitEngineMap.h"

HwMsgHandler::HwMsgHandler(KsHwUnitEngineMap* engines, KsEngineManagement* mgmtEngine, QObject* parent)
    : LoggingQObject(parent), engines(engines), mgmtEngine(mgmtEngine)
{
}

void HwMsgHandler::HandleMsg(HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    if (engines) {
        engines->ForEachUntil([msg](KsEngineHwUnit* engine) {
            engine->HwMsgHandler(msg);
            return msg->getHandled();
        });
    }
    if (msg->getHandled() || msg->getType() != HwMsgGenericMsg::kType)
        return;
    auto* generic = static_cast<HwMsgGenericMsg*>(msg);
    QString text;
    generic->ToString(text);
    emit Log(text, VelLog::Info, false);
    if (mgmtEngine)
        mgmtEngine->SendHwUnitMsg(generic);
}
