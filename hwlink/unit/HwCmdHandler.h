#pragma once

#include "base/VelCmdHandlerOf.h"

class HwUnit;

// Second handler of a hardware-unit engine's chain: runs register-access commands on the
// engine's hardware unit (not owned; the engine owns both); every other command goes on down
// the chain.
class HwCmdHandler : public VelCmdHandlerOf<HwUnit>
{
    Q_OBJECT
public:
    using VelCmdHandlerOf::VelCmdHandlerOf;

    void Handle(VelCmd* cmd) override;
};
