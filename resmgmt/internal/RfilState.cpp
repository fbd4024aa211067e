#include "resmgmt/internal/RfilState.h"

#include "common/KsErrorCodes.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "kcom/KComAction.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/RmNotifyIntf.h"

void RfilState::HandleMsg(RmLinkContext* context, HwMsg* msg)
{
    // The plain acknowledgement only: one with a value (a class of it) answers no link command.
    if (msg->getHandled() || msg->getType() != HwMsgCmdAck::kType)
        return;
    const auto* ack = dyn_cast<HwMsgCmdAck>(msg);
    if (ack && context->Reply().Complete(ack->getSequenceNr(), ack->getSuccess()))
        msg->setHandled(true);
}

void RfilState::QueueNextCmd(RmLinkContext* context, std::unique_ptr<KsCmd> cmd)
{
    context->getResourceManagement()->QueueCmd(std::move(cmd));
}

VelRes RfilState::SendKComCmd(RmLinkContext* context, const KComCmd& cmd)
{
    VelRes res;
    if (KComIntf* kcom = context->getKComIntf())
        kcom->Encode(cmd);
    else
        res.AddError(KsErr::PciKComInterfaceNotFound);
    return res;
}

void RfilState::LogLine(RmLinkContext* context, const QString& text, VelLog::MessageType type)
{
    // The states have no parent: their lines reach the server's log through the resource
    // management of the link they work on. Direct, so that a line keeps its place among
    // those that resource management itself writes on this thread.
    connect(this, &RfilState::Log, context->getResourceManagement(), &ResourceManagement::Log,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    emit Log(text, type, false);
}

void RfilState::ReportErrors(RmLinkContext* context, VelRes& res)
{
    VelLog::MessageType type = VelLog::Info;
    const QString text = res.ToString(true, &type);
    if (text.isEmpty())
        return;
    LogLine(context, text, type);
    // About this link: it goes to the clients that route the link, not to every client.
    HwMsgGenericMsg msg(0);
    msg.setUuid(context->getUnitLinkUuid());
    msg.setMsgType(type == VelLog::Info ? StatusSeverity::Info : StatusSeverity::Error);
    const VelResEntry* last = res.LastError();
    msg.setErrCode(last ? last->getCode() : 0);
    msg.setMessage(text);
    if (RmNotifyIntf* notify = context->getNotify())
        notify->SendHwUnitMsg(&msg);
}
