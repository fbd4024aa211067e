#include "resmgmt/internal/RfilCheckIp.h"

#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgIpInfo.h"
#include "kcom/KComCommands.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/Rm2KcCheckIp.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdIpInfo.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/internal/RfilIdle.h"

RfilCheckIp* RfilCheckIp::Instance()
{
    static RfilCheckIp instance;
    return &instance;
}

void RfilCheckIp::HandleMsg(RmLinkContext* context, HwMsg* msg)
{
    if (msg->getHandled())
        return;
    if (msg->getType() == HwMsgIpInfo::kType) {
        IpInfo(context, msg);
        return;
    }
    // No link events while the IP is compared.
    RfilState::HandleMsg(context, msg);
}

void RfilCheckIp::HandleCmd(RmLinkContext* context, KsCmd* cmd)
{
    if (cmd->getType() == RmCmdCheckIp::kType)
        CheckIp(context, cmd);
}

void RfilCheckIp::CheckIp(RmLinkContext* context, KsCmd* cmd)
{
    VelRes res;
    HwReplyWait::Outcome outcome = HwReplyWait::Outcome::TimedOut;
    {
        std::unique_ptr<KComCmd> kcom = Rm2KcCheckIp(context->getResourceManagement()).ToKComCmd(*cmd);
        if (kcom) {
            context->SetPendingSequenceNr(kcom->getSequenceNr());
            res.Append(SendKComCmd(context, *kcom));
        }
        // The command lock goes before the wait: the answer needs no other command, and the
        // other links' commands need not wait for it.
        const bool sent = kcom && !res.HasError();
        kcom.reset();
        if (sent)
            outcome = context->WaitForReply();
        else
            context->setSuccess(false);
    }
    if (outcome == HwReplyWait::Outcome::TimedOut) {
        context->setSuccess(false);
        res.AddError(KsErr::KComCheckIpSendFailed);
        auto info = std::make_unique<RmCmdIpInfo>();
        info->setMatchingIp(false);
        info->setProjectUuid(context->getIpUuid());
        info->setProjectEcoId(context->getEcoId());
        info->setLogicUnitUuid(context->getLogicalUnitUuid());
        QueueNextCmd(context, std::move(info));
    }
    if (!context->getSuccess())
        ReportErrors(context, res);
    context->ChangeState(RfilIdle::Instance());
    cmd->setHandled(true);
}

void RfilCheckIp::IpInfo(RmLinkContext* context, HwMsg* msg)
{
    const quint32 pending = context->getPendingSequenceNr();
    if (pending == 0 || msg->getSequenceNr() != pending)
        return;
    const auto* ip = dyn_cast<HwMsgIpInfo>(msg);
    if (!ip)
        return;
    const QString reported = QString::fromLatin1(ip->getIpUuid());
    const quint16 reportedEco = ip->getEcoId();
    const QString expected = context->getIpUuid();
    const quint16 expectedEco = context->getEcoId();
    auto info = std::make_unique<RmCmdIpInfo>();
    info->setMatchingIp(reported == expected);
    const bool bothEcos = reportedEco != 0 && expectedEco != 0;
    info->setEcoCompatible(bothEcos);
    info->setMatchingEco(bothEcos && reportedEco == expectedEco);
    info->setIpUuid(reported);
    info->setEcoId(reportedEco);
    info->setProjectUuid(expected);
    info->setProjectEcoId(expectedEco);
    info->setLogicUnitUuid(context->getLogicalUnitUuid());
    // Queued under the wait's own lock, so that a check that has just timed out (and tells
    // the clients so itself) never sees a second notice. The message stays for later
    // receivers.
    context->Reply().Complete(pending, true, [&] { QueueNextCmd(context, std::move(info)); });
}
