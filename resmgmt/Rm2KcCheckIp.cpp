/*
 * Resolves the logical unit of an IP check to its unit link and puts that link's uuid into the
 * request; another command type gives null, like a missing link.
 */
#include "resmgmt/Rm2KcCheckIp.h"

#include "kcom/KComCommands.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmUnitLink.h"

std::unique_ptr<KComCmd> Rm2KcCheckIp::ToKComCmd(const KsCmd& cmd, VelRes*) const
{
    const auto* c = dyn_cast<RmCmdCheckIp>(cmd);
    const RmUnitLink* link =
        c ? resourceManagement->GetUnitLinkOfLogicUnit(c->getLogicalUnitUuid()) : nullptr;
    if (!link)
        return nullptr;
    auto kcom = std::make_unique<KComCmd_IpInfoReq>();
    kcom->Payload().setUuid(qint32(link->getUuid()));
    return kcom;
}
