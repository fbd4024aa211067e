/*
 * Appends the command's name, the base class's text and then its own values to the caller's
 * string, one per line, with flags as 0 or 1.
 */
#include "resmgmt/RmCmdIpInfo.h"

void RmCmdIpInfo::ToString(QString& text) const
{
    text += "RmCmdIpInfo\n\n";
    KsCmd::ToString(text);
    text += QString("matchingIp : %1\n").arg(int(matchingIp));
    text += QString("matchingEco : %1\n").arg(int(matchingEco));
    text += QString("ipUuid : %1\n").arg(ipUuid);
    text += QString("ecoId : %1\n").arg(ecoId);
    text += QString("projectUuid : %1\n").arg(projectUuid);
    text += QString("projectEcoId : %1\n").arg(projectEcoId);
    text += QString("logicUnitUuid : %1\n").arg(logicUnitUuid);
}
