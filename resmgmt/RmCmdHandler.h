#pragma once

#include "base/KsCmd.h"
#include "base/VelCmdHandlerOf.h"

class ResourceManagement;

// Second handler of the management chain: the resource-management commands.
class RmCmdHandler : public VelCmdHandlerOf<ResourceManagement>
{
    Q_OBJECT
public:
    using VelCmdHandlerOf::VelCmdHandlerOf;

    void Handle(VelCmd* cmd) override;

signals:
    void KsCmdSignal(KsCmd* cmd);
};
