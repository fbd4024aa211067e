#pragma once

#include "hwlink/msg/HwCmd2KComCmd.h"

// A register access (HwCmdMmrAccess) as a KCom probe or IP register access. A read carries one
// zero data entry, the slot the probe software fills; a write carries the value and mask.
// An access that names neither the probe nor the IP yields none.
class Hw2KcMmrAccess : public HwCmd2KComCmd
{
public:
    std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const override;
};
