/*
 * Re-emits hardware commands as a signal; null and other commands pass without effect.
 */
#include "hwlink/PciCmdHandler.h"

#include "hwlink/HwCmd.h"

void PciCmdHandler::Handle(VelCmd* cmd)
{
    if (auto* hwCmd = dynamic_cast<HwCmd*>(cmd))
        emit HwCmdSignal(hwCmd);
}
