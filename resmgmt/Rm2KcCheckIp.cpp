#include "resmgmt/Rm2KcCheckIp.h"

#include "kcom/KComCommands.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmUnitLink.h"

std::unique_ptr<KComCmd> Rm2KcCheckIp::ToKComCmd(const KsCmd& cmd, VelRes*) const
{
    const RmUnitLink* link =
        resourceManagement->GetUnitLinkOfLogicUnit(static_cast<const RmCmdCheckIp&>(cmd).getLogicalUnitUuid());
    if (!link)
        return nullptr;
    auto kcom = std::make_unique<KComCmd_IpInfoReq>();
    kcom->Payload().setUuid(qint32(link->getUuid()));
    return kcom;
}
