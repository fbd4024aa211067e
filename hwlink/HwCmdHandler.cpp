#include "hwlink/HwCmdHandler.h"

#include "hwlink/HwCmdMmrAccess.h"
#include "hwlink/HwUnit.h"

HwCmdHandler::HwCmdHandler(HwUnit* hwUnit, QObject* parent) : VelCmdHandler(parent), hwUnit(hwUnit) {}

void HwCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->isHandled() || cmd->getType() != HwCmd::kTypeMmrAccess)
        return;
    hwUnit->MmrAccess(static_cast<HwCmdMmrAccess*>(cmd));
}
