#include "capture/CcCmdHandler.h"

#include "capture/CaptureControl.h"

void CcCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->isHandled())
        return;
    // Every command of an engine's chain is a server command; anything else is nobody's.
    if (KsCmd* serverCmd = dyn_cast<KsCmd>(cmd))
        target->HandleCmd(serverCmd);
}
