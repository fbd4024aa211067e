#include "capture/CcCmdHandler.h"

#include "capture/CaptureControl.h"

void CcCmdHandler::Handle(VelCmd* cmd)
{
    if (!cmd || cmd->isHandled())
        return;
    // Every command of an engine's chain is a server command.
    target->HandleCmd(static_cast<KsCmd*>(cmd));
}
