#pragma once

#include "base/VelCmdHandlerOf.h"

class CaptureControl;

// First handler of a hardware-unit chain: the capture commands of its capture control.
class CcCmdHandler : public VelCmdHandlerOf<CaptureControl>
{
    Q_OBJECT
public:
    using VelCmdHandlerOf::VelCmdHandlerOf;

    // No capture command is carried out yet: every command goes on down the chain.
    void Handle(VelCmd* cmd) override;
};
