#include "resmgmt/internal/RfilCreateDeleteLink.h"

#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "kcom/KComCommands.h"
#include "probesw/core/ProbeStatus.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/Rm2KcUnitLink.h"
#include "resmgmt/RmCmdAllocateUnitMemory.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/internal/RfilAllocateUnitMemory.h"
#include "resmgmt/internal/RfilIdle.h"
#include "resmgmt/internal/RfilLinkUp.h"
#include "resmgmt/internal/RfilWaitLinkUp.h"

RfilCreateDeleteLink* RfilCreateDeleteLink::Instance()
{
    static RfilCreateDeleteLink instance;
    return &instance;
}

void RfilCreateDeleteLink::HandleMsg(RmLinkContext* context, HwMsg* msg)
{
    if (msg->getHandled())
        return;
    const auto* status = dyn_cast<HwMsgGenericMsg>(msg);
    if (status && msg->getUuid() == context->getUnitLinkUuid() &&
        status->getErrCode() == ProbeStatus::LinkChannelAlreadyAssigned) {
        // The probe software refuses the creation in progress: a channel is another link's.
        // The acknowledgement still ends the creation; the queued request deletes and creates
        // the link again once it exists.
        const quint32 pending = context->getPendingSequenceNr();
        if (pending != 0 && msg->getSequenceNr() == pending) {
            auto next = std::make_unique<RmCmdCreateDeleteLink>();
            next->setUnitLinkUuid(context->getUnitLinkUuid());
            next->setDeleteLink(true);
            next->setCreateLinkAfterDeleteLink(true);
            next->setAllocateLinkMemory(!context->getMemConfig().isEmpty());
            QueueNextCmd(context, std::move(next));
        }
        return;
    }
    if (status && msg->getUuid() == context->getUnitLinkUuid() &&
        RfilLinkUp::IsLinkEvent(status->getErrCode())) {
        // The probe software may report the new link synchronised before the creation has
        // taken its last acknowledgement. Kept, the creation passes it on; when the creation
        // has just ended (this message routed to it a moment before), the next state takes it.
        const quint32 code = status->getErrCode();
        if (context->KeepEarlyLinkEvent(code)) {
            if (context->getState() == this || !context->TakeBackEarlyLinkEvent(code))
                return;
        }
        if (context->getState() != this) {
            context->getState()->HandleMsg(context, msg);
            return;
        }
    }
    RfilState::HandleMsg(context, msg);
}

void RfilCreateDeleteLink::HandleCmd(RmLinkContext* context, KsCmd* cmd)
{
    if (cmd->getType() == RmCmdCreateDeleteLink::kType)
        CreateDelete(context, cmd);
}

void RfilCreateDeleteLink::CreateDelete(RmLinkContext* context, KsCmd* cmd)
{
    const auto* c = dyn_cast<RmCmdCreateDeleteLink>(cmd);
    if (!c)
        return;
    const quint32 link = c->getUnitLinkUuid();
    const bool creating = c->getCreateLink();
    if ((!creating && !c->getDeleteLink()) || (!creating && !context->getLinkCreated()) ||
        !context->getKComIntf()) {
        context->ChangeState(RfilIdle::Instance());
        cmd->setHandled(true);
        return;
    }

    VelRes res;
    bool first = false;
    if (creating)
        context->BeginCreation();
    {
        // The command, and with it the program's KCom command lock, lives until the reply.
        std::unique_ptr<KComCmd> kcom = Rm2KcUnitLink(context->getResourceManagement()).ToKComCmd(*cmd, &res);
        if (kcom && !res.HasError()) {
            context->SetPendingSequenceNr(kcom->getSequenceNr());
            const VelRes sent = SendKComCmd(context, *kcom);
            res.Append(sent);
            if (!sent.HasError()) {
                context->WaitForReply();
                first = context->getSuccess();
            }
        }
    }

    bool second = true;
    RfilState* next = RfilIdle::Instance();
    if (creating && !first) {
        res.AddError(KsErr::KComCreateLinkSendFailed);
        res.AddEntry(0, "Link creation aborted.");
        auto state = std::make_unique<RmCmdIpLinkState>();
        state->setLinkUp(false);
        state->setLogicUnitUuid(context->getLogicalUnitUuid());
        QueueNextCmd(context, std::move(state));
    } else if (!creating && !first) {
        context->setLinkCreated(false);
        context->setLinkUp(false);
        res.AddError(KsErr::KComDeleteLinkSendFailed);
    } else if (creating) {
        // The link exists from its acknowledgement on: whatever the mode command does, the
        // link can be deleted again.
        context->setLinkCreated(true);
        KComCmd_DiagnosticMode mode;
        mode.Payload().setUuid(qint32(link));
        mode.Payload().SetMode(context->getDiagnosticMode() ? 1 : 0);
        context->SetPendingSequenceNr(mode.getSequenceNr());
        res.Append(SendKComCmd(context, mode));
        context->WaitForReply();
        second = context->getSuccess();
        if (!second) {
            res.AddError(KsErr::KComFunctionalModeSendFailed);
            res.AddEntry(0, "Link creation aborted.");
        }
    }

    if (!first || !second) {
        ReportErrors(context, res);
    } else if (creating) {
        LogLine(context, QString("Created link %1.").arg(link));
        next = context->getDiagnosticMode() ? static_cast<RfilState*>(RfilIdle::Instance())
                                            : RfilWaitLinkUp::Instance();
    } else {
        LogLine(context, QString("Deleted link %1.").arg(link));
        context->setLinkCreated(false);
        context->setLinkUp(false);
        if (c->getAllocateMemoryAfterDeleteLink()) {
            auto again = std::make_unique<RmCmdAllocateUnitMemory>();
            again->setUnitLinkUuid(link);
            QueueNextCmd(context, std::move(again));
            next = RfilAllocateUnitMemory::Instance();
        } else if (c->getCreateLinkAfterDeleteLink()) {
            auto again = std::make_unique<RmCmdCreateDeleteLink>();
            again->setUnitLinkUuid(link);
            again->setCreateLink(true);
            again->setAllocateLinkMemory(!context->getMemConfig().isEmpty());
            again->setIpType(context->getIpType());
            QueueNextCmd(context, std::move(again));
            next = this;
        }
    }
    context->ChangeState(next);
    // A link event that came during the creation, handled as if it came now.
    if (const quint32 early = context->TakeEarlyLinkEvent()) {
        if (next == RfilWaitLinkUp::Instance()) {
            HwMsgGenericMsg event;
            event.setUuid(link);
            event.setErrCode(early);
            next->HandleMsg(context, &event);
        }
    }
    cmd->setHandled(true);
}
