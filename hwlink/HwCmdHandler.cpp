/*
 * Passes unhandled register-access commands on for execution and ignores null, handled and other
 * commands.
 */
#include "hwlink/HwCmdHandler.h"

#include "hwlink/HwCmdMmrAccess.h"
#include "hwlink/HwUnit.h"

void HwCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->isHandled())
        return;
    if (auto* access = dyn_cast<HwCmdMmrAccess>(cmd))
        target->MmrAccess(access);
}
