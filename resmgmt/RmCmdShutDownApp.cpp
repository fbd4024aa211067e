#include "resmgmt/RmCmdShutDownApp.h"

void RmCmdShutDownApp::ToString(QString& text) const
{
    // Unlike the other commands, the fields come before the command's own lines.
    text += "RmCmdShutDownApp\n\n";
    text += QString("delay : %1\n").arg(delay);
    text += QString("force : %1\n").arg(int(force));
    KsCmd::ToString(text);
}
