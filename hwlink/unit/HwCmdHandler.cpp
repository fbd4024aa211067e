/*
 * Runs a register-access command that is not yet handled on the target unit.
 */
#include "hwlink/unit/HwCmdHandler.h"

#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/unit/HwUnit.h"

void HwCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->isHandled())
        return;
    if (auto* access = dyn_cast<HwCmdMmrAccess>(cmd))
        target->MmrAccess(access);
}
