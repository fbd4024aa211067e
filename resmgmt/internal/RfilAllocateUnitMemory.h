#pragma once

#include "resmgmt/internal/RfilState.h"

// The memory of the link's sub-unit is being given to the probe software.
class RfilAllocateUnitMemory : public RfilState
{
    Q_OBJECT
public:
    static RfilAllocateUnitMemory* Instance();
    QString getName() const override { return "RfilAllocateUnitMemory"; }
    void HandleCmd(RmLinkContext* context, KsCmd* cmd) override;

private:
    RfilAllocateUnitMemory() = default;
};
