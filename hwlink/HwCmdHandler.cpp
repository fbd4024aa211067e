#include "hwlink/HwCmdHandler.h"

#include "hwlink/HwCmdMmrAccess.h"
#include "hwlink/HwUnit.h"

void HwCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->isHandled() || cmd->getType() != HwCmd::kTypeMmrAccess)
        return;
    target->MmrAccess(static_cast<HwCmdMmrAccess*>(cmd));
}
