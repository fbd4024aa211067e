/*
 * Turns a memory request for a logical unit into a memory message: ResourceManagement supplies the
 * target link, the command the segments. Another command type gives null, like a missing link.
 */
#include "resmgmt/Rm2KcReallocateLinkMemory.h"

#include "kcom/KComCommands.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmUnitLink.h"

std::unique_ptr<KComCmd> Rm2KcReallocateLinkMemory::ToKComCmd(const KsCmd& cmd, VelRes*) const
{
    const auto* c = dyn_cast<RmCmdReallocateLinkMemory>(cmd);
    const RmUnitLink* link = c ? resourceManagement->GetUnitLinkOfLogicUnit(c->getUnitLinkUuid()) : nullptr;
    if (!link)
        return nullptr;
    auto kcom = std::make_unique<KComCmd_MemoryAllocation>();
    MemoryAllocation& payload = kcom->Payload();
    payload.setType(1);
    // For type 1 the field carries the link, not an index.
    payload.setUnitIndex(qint32(link->getUuid()));
    const RmMemConfig& config = c->getMemConfig();
    // The map's value goes first: key 7 with value 4 becomes MemorySegment(4, 7).
    for (auto it = config.constBegin(); it != config.constEnd(); ++it)
        payload.AddMemorySegment(MemorySegment(qint32(it.value()), qint32(it.key())));
    return kcom;
}
