#pragma once

#include "base/VelCmdHandlerOf.h"

class CaptureControl;

// First handler of a hardware-unit chain: offers every command to capture control, which
// takes the capture and transceiver-test commands. It never marks a command itself: a
// command that no state marks goes on down the chain.
class CcCmdHandler : public VelCmdHandlerOf<CaptureControl>
{
    Q_OBJECT
public:
    using VelCmdHandlerOf::VelCmdHandlerOf;

    void Handle(VelCmd* cmd) override;
};
