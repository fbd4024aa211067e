#pragma once

#include "hwlink/msg/HwCmd2KComCmd.h"

class ResourceManagement;

// RmCmdReallocateLinkMemory (whose unitLinkUuid carries a logical unit) to
// KComCmd_MemoryAllocation of type 1: the unit link's uuid in unitIndex and one segment per
// capture unit of the memory configuration, in ascending uuid order. None when the logical
// unit has no unit link. The caller holds the resource-management mutex.
class Rm2KcReallocateLinkMemory : public HwCmd2KComCmd
{
public:
    explicit Rm2KcReallocateLinkMemory(ResourceManagement* resourceManagement)
        : resourceManagement(resourceManagement)
    {
    }
    std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const override;

private:
    ResourceManagement* resourceManagement; // not owned
};
