/*
 * Passes a message through the engines and, if it comes out unhandled and generic, on to the log
 * and the management engine. The message's own handled flag steers this: it is tested on entry,
 * after each engine and before the fallback.
 */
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
        // Returning true ends the walk, so engines after the one that handled the message do not
        // see it.
        engines->ForEachUntil([msg](KsEngineHwUnit* engine) {
            engine->HwMsgHandler(msg);
            return msg->getHandled();
        });
    }
    if (!msg->getHandled() && isa<HwMsgGenericMsg>(msg))
        DumpGenericMsg(cast<HwMsgGenericMsg>(msg));
}

VelLog::MessageType HwMsgHandler::LogTypeOf(const HwMsgGenericMsg& msg)
{
    // Tested before the severity: an Error with uuid 0 is logged as Broadcast.
    if (msg.getUuid() == 0)
        return VelLog::Broadcast;
    switch (msg.getMsgType()) {
    case StatusSeverity::Warning:
        return VelLog::Warning;
    case StatusSeverity::Error:
        return VelLog::Error;
    case StatusSeverity::Critical:
        return VelLog::CriticalError;
    default:
        return VelLog::Info;
    }
}

void HwMsgHandler::DumpGenericMsg(HwMsgGenericMsg* msg)
{
    // The message text is filled in last, so a "%1" inside it is not taken for a placeholder. An
    // errCode of 0x1a appears as 0x0000001a.
    const QString text =
        QString("\nReceived generic message:\n\ttype : %1\n\tsequenceNr : 0x%2\n\tuuid : %3\n\terrCode : "
                "0x%4\n\tmessage : %5\n")
            .arg(static_cast<qint32>(msg->getMsgType()))
            .arg(msg->getSequenceNr(), 0, 16)
            .arg(msg->getUuid())
            .arg(msg->getErrCode(), 8, 16, QChar('0'))
            .arg(msg->getMessage());
    emit Log(text, LogTypeOf(*msg), false);
    // The message stays unhandled: resource management sees it next.
    if (mgmtEngine)
        mgmtEngine->SendHwUnitMsg(msg);
}
