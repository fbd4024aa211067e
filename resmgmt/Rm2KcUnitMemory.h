#pragma once

#include "hwlink/msg/HwCmd2KComCmd.h"

class ResourceManagement;

// RmCmdAllocateUnitMemory to KComCmd_MemoryAllocation of type 0: every segment of the unit
// memory of the sub-unit that holds the link, with the sub-unit's index. None when no
// sub-unit holds the link. The caller holds the resource-management mutex.
class Rm2KcUnitMemory : public HwCmd2KComCmd
{
public:
    explicit Rm2KcUnitMemory(ResourceManagement* resourceManagement) : resourceManagement(resourceManagement)
    {
    }
    std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const override;

private:
    ResourceManagement* resourceManagement; // not owned
};
