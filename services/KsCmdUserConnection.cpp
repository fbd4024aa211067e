/*
 * Builds the connection command and appends its fields as text to the base class's part.
 */
#include "services/KsCmdUserConnection.h"

KsCmdUserConnection::KsCmdUserConnection() : KsCmd(kType, 0) {}

// The password is not printed; keep it out when adding fields here.
void KsCmdUserConnection::ToString(QString& text) const
{
    KsCmd::ToString(text);
    // Each line is formatted separately, so a name containing %1 is not replaced by a later value.
    text += QString("userName : %1\n").arg(userName);
    text += QString("connect : %1\n").arg(int(connect));
    text += QString("disconnect : %1\n\n").arg(int(disconnect));
    text += QString("getFreePortNr : %1\n").arg(int(getFreePortNr));
    text += QString("releasePortNr : %1\n\n").arg(int(releasePortNr));
    text += QString("ipAddress : %1\n").arg(ipAddress.isNull() ? QString() : ipAddress.toString());
    text += QString("portNr : %1\n\n").arg(portNr);
    text += QString("linkUuid : %1\n").arg(linkUuid);
    text += QString("sessionUuid : %1\n\n").arg(sessionUuid);
}
