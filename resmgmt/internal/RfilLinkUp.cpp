/*
 * Turns the probe software's link events, and the requests that resting and waiting links share,
 * into queued commands and state changes. An event runs from HandleMsg through HandleLinkEvent to
 * either LinkUpStep or SynchronisationRetry. Deleting and creating are not done here: the steps
 * queue an RmCmdCreateDeleteLink and switch to RfilCreateDeleteLink, which runs it. Reallocate is
 * the exception, sending its command and waiting for the reply itself. What one step leaves for
 * the next is kept in the link context.
 */
#include "resmgmt/internal/RfilLinkUp.h"

#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "kcom/KComCommands.h"
#include "probesw/core/ProbeStatus.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/Rm2KcReallocateLinkMemory.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "resmgmt/RmCmdProjectFileChanged.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUserSession.h"
#include "resmgmt/internal/RfilCheckIp.h"
#include "resmgmt/internal/RfilCreateDeleteLink.h"
#include "resmgmt/internal/RfilIdle.h"

void RfilLinkUp::LinkEvent(RmLinkContext* context, HwMsg*)
{
    LinkUpStep(context, true);
}

// Keep this list equal to the cases in HandleLinkEvent. RfilCreateDeleteLink uses it to pick the
// events that it holds back during a creation and passes on afterwards.
bool RfilLinkUp::IsLinkEvent(quint32 code)
{
    return code == ProbeStatus::LinkSyncAborted || code == ProbeStatus::LinkBerTestFailed ||
           code == ProbeStatus::LinkSynchronisedAndEnabled || code == ProbeStatus::LinkDisabled;
}

void RfilLinkUp::HandleMsg(RmLinkContext* context, HwMsg* msg)
{
    if (msg->getHandled())
        return;
    // A link event is consumed without being marked handled. An event of another link returns
    // false and goes on to the base, which looks for acknowledgements only.
    if (auto* status = dyn_cast<HwMsgGenericMsg>(msg); status && HandleLinkEvent(context, status))
        return;
    RfilState::HandleMsg(context, msg);
}

bool RfilLinkUp::HandleLinkEvent(RmLinkContext* context, HwMsgGenericMsg* msg)
{
    if (msg->getUuid() != context->getUnitLinkUuid())
        return false;
    const quint32 link = context->getUnitLinkUuid();
    switch (msg->getErrCode()) {
    case ProbeStatus::LinkSyncAborted:
        LogLine(context, QString("Link %1 synchronisation was aborted.").arg(link), VelLog::Warning);
        SynchronisationRetry(context);
        return true;
    case ProbeStatus::LinkBerTestFailed:
        LogLine(context, QString("Link %1 has quality issues.").arg(link), VelLog::Warning);
        SynchronisationRetry(context);
        return true;
    case ProbeStatus::LinkSynchronisedAndEnabled:
        LinkEvent(context, msg);
        return true;
    case ProbeStatus::LinkDisabled:
        // Going down deletes nothing and keeps the current state; the link still counts as
        // created, so a later project change rebuilds it.
        LinkUpStep(context, false);
        return true;
    default:
        return false;
    }
}

void RfilLinkUp::LinkUpStep(RmLinkContext* context, bool enable)
{
    if (enable)
        LogLine(context, QString("Link %1 up and running.").arg(context->getUnitLinkUuid()));
    auto state = std::make_unique<RmCmdIpLinkState>();
    state->setLinkUp(enable);
    state->setLogicUnitUuid(context->getLogicalUnitUuid());
    QueueNextCmd(context, std::move(state));
    if (enable) {
        auto check = std::make_unique<RmCmdCheckIp>();
        check->setLogicalUnitUuid(context->getLogicalUnitUuid());
        QueueNextCmd(context, std::move(check));
        // The idle and waiting states do not take a check command, so the state has to change
        // along with queueing it.
        context->ChangeState(RfilCheckIp::Instance());
    }
    context->setLinkUp(enable);
}

void RfilLinkUp::QueueCreateDelete(RmLinkContext* context, KsCmd* cmd)
{
    const auto* c = dyn_cast<RmCmdCreateDeleteLink>(cmd);
    if (!c)
        return;
    // The queue takes ownership, so it gets a copy; the caller's command stays where it is.
    QueueNextCmd(context, std::make_unique<RmCmdCreateDeleteLink>(*c));
    context->ChangeState(RfilCreateDeleteLink::Instance());
}

void RfilLinkUp::Rebuild(RmLinkContext* context, KsCmd* cmd)
{
    const auto* c = dyn_cast<RmCmdProjectFileChanged>(cmd);
    if (!c)
        return;
    auto next = std::make_unique<RmCmdCreateDeleteLink>();
    next->setUnitLinkUuid(context->getUnitLinkUuid());
    next->setDeleteLink(true);
    next->setAllocateMemoryAfterDeleteLink(true);
    next->setAllocateLinkMemory(!c->getMemConfig().isEmpty());
    QueueNextCmd(context, std::move(next));
    // The allocation queued after the deletion carries only the link's number, so the new
    // configuration has to be kept in the context.
    context->setMemConfig(c->getMemConfig());
    context->ChangeState(RfilCreateDeleteLink::Instance());
}

// With neither follow-up flag set, the deletion ends in the idle state.
void RfilLinkUp::CloseProject(RmLinkContext* context, KsCmd*)
{
    auto next = std::make_unique<RmCmdCreateDeleteLink>();
    next->setUnitLinkUuid(context->getUnitLinkUuid());
    next->setDeleteLink(true);
    QueueNextCmd(context, std::move(next));
    context->ChangeState(RfilCreateDeleteLink::Instance());
}

void RfilLinkUp::Reallocate(RmLinkContext* context, KsCmd* cmd)
{
    auto* c = dyn_cast<RmCmdReallocateLinkMemory>(cmd);
    if (!c)
        return;
    ResourceManagement* rm = context->getResourceManagement();
    VelRes res;
    // Tells an answer from silence, not success from failure: a refusal sets it to true while
    // getSuccess gives false, so the session is updated and the failure is still reported.
    bool replied = false;
    {
        std::unique_ptr<KComCmd> kcom = Rm2KcReallocateLinkMemory(rm).ToKComCmd(*cmd);
        if (kcom) {
            // Set before sending, because the acknowledgement is matched by this number and may
            // arrive on another thread at once.
            context->SetPendingSequenceNr(kcom->getSequenceNr());
            const VelRes sent = SendKComCmd(context, *kcom);
            res.Append(sent);
            // Frees the KCom command lock, so that other links can send during the wait.
            kcom.reset();
            if (!sent.HasError())
                replied = context->WaitForReply() != HwReplyWait::Outcome::TimedOut;
            else
                context->setSuccess(false);
        } else {
            // Nothing was sent, so a success left by an earlier command must not count.
            context->setSuccess(false);
        }
    }
    if (replied) {
        // Whatever the probe software answered: the session shows what was asked for.
        RmUserSession* session = rm->GetUsedSessionOfLogicUnit(c->getUnitLinkUuid());
        RmSessionLogicalUnit* entry =
            session ? session->getSessionLogicalUnitByUuid(c->getUnitLinkUuid()) : nullptr;
        const RmMemConfig& config = c->getMemConfig();
        // Without a session entry the loop does not start, and capture units the session does not
        // know are skipped.
        for (auto it = config.constBegin(); entry && it != config.constEnd(); ++it) {
            if (RmSessionCaptureUnit* unit = entry->getCaptureUnitByUuid(it.key()))
                unit->memory = it.value();
        }
    } else {
        res.AddError(KsErr::KComLinkMemoryReallocationSendFailed);
    }
    if (!context->getSuccess()) {
        res.AddEntry(0, "Failed to reallocate link memory.");
        // The client that asked waits for this command: it learns of the failure too.
        if (cmd->getResult())
            cmd->getResult()->AppendErrors(res);
        ReportErrors(context, res);
        // Only a failure changes the state; after a success a waiting link goes on waiting.
        context->ChangeState(RfilIdle::Instance());
    }
    cmd->setHandled(true);
}

// Aborted synchronisation and poor quality share one count. Starting from 3, three such events
// each delete and recreate the link, and the fourth logs the error and gives up.
void RfilLinkUp::SynchronisationRetry(RmLinkContext* context)
{
    if (context->TakeRetry()) {
        auto next = std::make_unique<RmCmdCreateDeleteLink>();
        next->setUnitLinkUuid(context->getUnitLinkUuid());
        next->setDeleteLink(true);
        next->setCreateLinkAfterDeleteLink(true);
        QueueNextCmd(context, std::move(next));
        context->ChangeState(RfilCreateDeleteLink::Instance());
        return;
    }
    LogLine(context,
            QString("Link %1 synchronisation failed after %2 trials.\nStopping link synchronisation .")
                .arg(context->getUnitLinkUuid())
                .arg(context->getNrOfTrials()),
            VelLog::CriticalError);
    // Giving up does not delete the link: it stays created, and a later project change or close
    // can still remove it.
    context->ChangeState(RfilIdle::Instance());
}
