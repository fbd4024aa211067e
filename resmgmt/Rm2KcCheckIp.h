#pragma once

#include "hwlink/msg/HwCmd2KComCmd.h"

class ResourceManagement;

// RmCmdCheckIp to KComCmd_IpInfoReq for the unit link of the logical unit. None when the
// logical unit has no unit link.
class Rm2KcCheckIp : public HwCmd2KComCmd
{
public:
    explicit Rm2KcCheckIp(ResourceManagement* resourceManagement) : resourceManagement(resourceManagement) {}
    std::unique_ptr<KComCmd> ToKComCmd(const KsCmd& cmd, VelRes* res = nullptr) const override;

private:
    ResourceManagement* resourceManagement; // not owned
};
