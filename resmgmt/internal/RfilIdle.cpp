/*
 * Decides what a resting link does with a command. A changed project file takes one of three ways,
 * depending on whether the link is up, only exists or is absent; each way queues the follow-up
 * command and switches to the state meant to run it. The other requests go to steps inherited from
 * RfilLinkUp.
 */
#include "resmgmt/internal/RfilIdle.h"

#include "resmgmt/RmCmdAllocateUnitMemory.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdIpLinkState.h"
#include "resmgmt/RmCmdProjectFileChanged.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/internal/RfilAllocateUnitMemory.h"
#include "resmgmt/internal/RfilCheckIp.h"

RfilIdle* RfilIdle::Instance()
{
    static RfilIdle instance;
    return &instance;
}

void RfilIdle::HandleCmd(RmLinkContext* context, KsCmd* cmd)
{
    switch (cmd->getType()) {
    case RmCmdProjectFileChanged::kType:
        ProjectFileChanged(context, cmd);
        break;
    case RmCmdReallocateLinkMemory::kType:
        Reallocate(context, cmd);
        break;
    case RmCmdCreateDeleteLink::kType:
        QueueCreateDelete(context, cmd);
        break;
    case RmCmdCloseProjectFile::kType:
        // Without a created link there is nothing to delete, and the command changes nothing.
        if (context->getLinkCreated())
            CloseProject(context, cmd);
        break;
    default:
        break;
    }
}

void RfilIdle::ProjectFileChanged(RmLinkContext* context, KsCmd* cmd)
{
    const auto* c = dyn_cast<RmCmdProjectFileChanged>(cmd);
    if (!c)
        return;
    const quint32 link = context->getUnitLinkUuid();
    LogLine(context, QString("Link %1 is matching logical unit %2.").arg(link).arg(c->getLogicalUnitUuid()));
    // Stored before branching: a later creation reads both from the context, and the mode decides
    // whether it ends here or waits for synchronisation.
    context->setDiagnosticMode(c->getIbertMode());
    context->setIpType(c->getIpType());
    // Up with the same lanes, the link is kept and only its IP is compared again. With changed
    // lanes, a created link falls to the next branch and is rebuilt.
    if (context->getLinkUp() && !c->getLanesChanged()) {
        auto state = std::make_unique<RmCmdIpLinkState>();
        state->setLinkUp(true);
        state->setLogicUnitUuid(c->getLogicalUnitUuid());
        QueueNextCmd(context, std::move(state));
        auto check = std::make_unique<RmCmdCheckIp>();
        check->setLogicalUnitUuid(context->getLogicalUnitUuid());
        QueueNextCmd(context, std::move(check));
        context->ChangeState(RfilCheckIp::Instance());
    } else if (context->getLinkCreated()) {
        Rebuild(context, cmd);
    } else {
        // SynchronisationRetry draws on this count.
        context->setRetriesLeft(3);
        auto next = std::make_unique<RmCmdAllocateUnitMemory>();
        next->setUnitLinkUuid(link);
        next->setAllocateLinkMemory(!c->getMemConfig().isEmpty());
        next->setLinkMemConfig(c->getMemConfig());
        QueueNextCmd(context, std::move(next));
        context->ChangeState(RfilAllocateUnitMemory::Instance());
    }
}
