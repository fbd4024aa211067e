/*
 * Appends the command's text to the caller's string; linkUp reads 1 or 0.
 */
#include "resmgmt/RmCmdIpLinkState.h"

void RmCmdIpLinkState::ToString(QString& text) const
{
    text += "RmCmdIpLinkState\n\n";
    KsCmd::ToString(text);
    text += QString("linkUp : %1\n").arg(int(linkUp));
    text += QString("logicUnitUuid : %1\n").arg(logicUnitUuid);
}
