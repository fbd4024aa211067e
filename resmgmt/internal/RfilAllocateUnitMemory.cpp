/*
 * Handles one state of the link set-up: it sends the unit-memory allocation to the probe, waits
 * for the reply and picks the next state. Success queues a create-link command and moves to
 * RfilCreateDeleteLink; failure reports the errors and returns to RfilIdle. What must outlast the
 * call is kept in the context, as one instance serves every caller.
 */
#include "resmgmt/internal/RfilAllocateUnitMemory.h"

#include "common/KsErrorCodes.h"
#include "kcom/KComCommands.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/Rm2KcUnitMemory.h"
#include "resmgmt/RmCmdAllocateUnitMemory.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/internal/RfilCreateDeleteLink.h"
#include "resmgmt/internal/RfilIdle.h"

RfilAllocateUnitMemory* RfilAllocateUnitMemory::Instance()
{
    static RfilAllocateUnitMemory instance;
    return &instance;
}

void RfilAllocateUnitMemory::HandleCmd(RmLinkContext* context, KsCmd* cmd)
{
    const auto* c = dyn_cast<RmCmdAllocateUnitMemory>(cmd);
    if (!c)
        return;
    VelRes res;
    {
        // The command, and with it the program's KCom command lock, lives until the reply.
        std::unique_ptr<KComCmd> kcom = Rm2KcUnitMemory(context->getResourceManagement()).ToKComCmd(*cmd);
        // Starting as TimedOut lets a command that could not be built and a failed send share the
        // error path of a missing reply.
        HwReplyWait::Outcome outcome = HwReplyWait::Outcome::TimedOut;
        if (kcom) {
            // Set before sending, because the reply may arrive before SendKComCmd returns.
            context->SetPendingSequenceNr(kcom->getSequenceNr());
            const VelRes sent = SendKComCmd(context, *kcom);
            res.Append(sent);
            if (!sent.HasError())
                outcome = context->WaitForReply();
        }
        if (outcome == HwReplyWait::Outcome::TimedOut) {
            context->setSuccess(false);
            res.AddError(KsErr::KComUnitMemoryAllocationSendFailed);
        }
    }
    if (context->getSuccess()) {
        LogLine(context, QString("Allocated unit memory for link %1.").arg(c->getUnitLinkUuid()));
        auto next = std::make_unique<RmCmdCreateDeleteLink>();
        next->setUnitLinkUuid(c->getUnitLinkUuid());
        next->setCreateLink(true);
        // Link memory is requested only when the command carries a configuration for it; the
        // configuration itself travels in the context.
        next->setAllocateLinkMemory(!c->getLinkMemConfig().isEmpty());
        next->setIpType(context->getIpType());
        QueueNextCmd(context, std::move(next));
        context->setMemConfig(c->getLinkMemConfig());
        context->ChangeState(RfilCreateDeleteLink::Instance());
    } else {
        ReportErrors(context, res);
        context->ChangeState(RfilIdle::Instance());
    }
    cmd->setHandled(true);
}
