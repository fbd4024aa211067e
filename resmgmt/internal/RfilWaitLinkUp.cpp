/*
 * Handles commands for a link that has been created but not yet reported synchronised. A project
 * change or close leads to deletion through the inherited steps, while the synchronised event
 * moves the link on to its IP check.
 */
#include "resmgmt/internal/RfilWaitLinkUp.h"

#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdCloseProjectFile.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdProjectFileChanged.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmLinkContext.h"
#include "resmgmt/internal/RfilCheckIp.h"

// RfilCreateDeleteLink compares against this pointer to decide whether an early link event is
// passed on, so there must be one instance.
RfilWaitLinkUp* RfilWaitLinkUp::Instance()
{
    static RfilWaitLinkUp instance;
    return &instance;
}

void RfilWaitLinkUp::HandleCmd(RmLinkContext* context, KsCmd* cmd)
{
    switch (cmd->getType()) {
    case RmCmdProjectFileChanged::kType: {
        const auto* c = dyn_cast<RmCmdProjectFileChanged>(cmd);
        if (!c)
            return;
        LogLine(context, QString("Link %1 is matching logical unit %2.")
                             .arg(context->getUnitLinkUuid())
                             .arg(c->getLogicalUnitUuid()));
        // A link not yet up is rebuilt even when its lanes are unchanged.
        if (!context->getLinkUp() || c->getLanesChanged())
            Rebuild(context, cmd);
        break;
    }
    case RmCmdReallocateLinkMemory::kType:
        Reallocate(context, cmd);
        break;
    case RmCmdCreateDeleteLink::kType:
        QueueCreateDelete(context, cmd);
        break;
    case RmCmdCloseProjectFile::kType:
        // Needs no check that the link exists: the creation marks it created before entering this
        // state.
        CloseProject(context, cmd);
        break;
    default:
        break;
    }
}

void RfilWaitLinkUp::LinkEvent(RmLinkContext* context, HwMsg* msg)
{
    RfilLinkUp::LinkEvent(context, msg);
    auto check = std::make_unique<RmCmdCheckIp>();
    check->setLogicalUnitUuid(context->getLogicalUnitUuid());
    QueueNextCmd(context, std::move(check));
    context->ChangeState(RfilCheckIp::Instance());
}
