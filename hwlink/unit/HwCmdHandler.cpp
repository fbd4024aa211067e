#include "hwlink/unit/HwCmdHandler.h"

#include "hwlink/msg/HwCmdMmrAccess.h"
#include "hwlink/unit/HwUnit.h"

void HwCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->isHandled() || cmd->getType() != HwCmd::kTypeMmrAccess)
        return;
    target->MmrAccess(static_cast<HwCmdMmrAccess*>(cmd));
}
