/*
 * The cast picks out hardware commands; other commands emit nothing.
 */
#include "hwlink/pcie/PciCmdHandler.h"

#include "hwlink/msg/HwCmd.h"

void PciCmdHandler::Handle(VelCmd* cmd)
{
    if (auto* hwCmd = dynamic_cast<HwCmd*>(cmd))
        emit HwCmdSignal(hwCmd);
}
