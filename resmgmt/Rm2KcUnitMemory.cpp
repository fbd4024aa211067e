/*
 * Builds the memory message for a whole sub-unit from a command that names one link, whose uuid
 * finds both the unit memory and the sub-unit index. Another command type gives null.
 */
#include "resmgmt/Rm2KcUnitMemory.h"

#include "kcom/KComCommands.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdAllocateUnitMemory.h"
#include "resmgmt/RmUnitMemory.h"

std::unique_ptr<KComCmd> Rm2KcUnitMemory::ToKComCmd(const KsCmd& cmd, VelRes*) const
{
    const auto* c = dyn_cast<RmCmdAllocateUnitMemory>(cmd);
    if (!c)
        return nullptr;
    const quint32 link = c->getUnitLinkUuid();
    const RmUnitMemory* memory = resourceManagement->GetUnitMemory(link);
    if (!memory)
        return nullptr;
    auto kcom = std::make_unique<KComCmd_MemoryAllocation>();
    MemoryAllocation& payload = kcom->Payload();
    // Type 0 puts a sub-unit index into unitIndex, where type 1 in Rm2KcReallocateLinkMemory puts
    // a link's uuid.
    payload.setType(0);
    payload.setUnitIndex(resourceManagement->GetHwSubUnitIndex(link));
    // The whole sub-unit memory, not only this link's segments.
    for (int i = 0; i < memory->getNrOfSegments(); ++i) {
        const RmMemorySegment* segment = memory->getSegment(i);
        payload.AddMemorySegment(MemorySegment(qint32(segment->getSize()), qint32(segment->getUuid())));
    }
    return kcom;
}
