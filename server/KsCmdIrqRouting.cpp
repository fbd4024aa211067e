/*
 * Gives the command its type and prints it for reading: the base command's text first, then one
 * line per field and one per uuid.
 */
#include "server/KsCmdIrqRouting.h"

KsCmdIrqRouting::KsCmdIrqRouting() : KsCmd(kType, 0) {}

void KsCmdIrqRouting::ToString(QString& text) const
{
    KsCmd::ToString(text);
    text += QString("enable : %1\n").arg(int(enable));
    text += QString("ipAddress : %1\n").arg(ipAddress.isNull() ? QString() : ipAddress.toString());
    text += QString("irqPort : %1\n").arg(irqPort);
    for (quint32 uuid : uuids)
        text += QString("uuid : %1\n").arg(uuid);
}
