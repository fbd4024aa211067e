/*
 * Appends the request as text: session and user, the three action flags as 0 or 1, then the
 * client's identity, address and port. The targetFolder pointer is left out.
 */
#include "resmgmt/RmCmdSessionUse.h"

void RmCmdSessionUse::ToString(QString& text) const
{
    text += "RmCmdSessionUse\n\n";
    KsCmd::ToString(text);
    text += QString("sessionUuid : %1\n").arg(sessionUuid);
    text += QString("userName : %1\n\n").arg(userName);
    text += QString("connect : %1\n").arg(int(connect));
    text += QString("disconnect : %1\n\n").arg(int(disconnect));
    text += QString("reconnect : %1\n\n").arg(int(reconnect));
    text += QString("clientName : %1\n").arg(clientName);
    // QUuid::toString puts braces around the value; a null uuid prints as zeros.
    text += QString("clientUuid : %1\n").arg(clientUuid.toString());
    text += QString("ipAddress : %1\n\n").arg(ipAddress.toString());
    text += QString("irqPort : %1\n\n").arg(irqPort);
}
