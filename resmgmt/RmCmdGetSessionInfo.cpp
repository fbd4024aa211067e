/*
 * Appends a readable dump of the command, printing both selectors with their values, whichever of
 * them is set.
 */
#include "resmgmt/RmCmdGetSessionInfo.h"

void RmCmdGetSessionInfo::ToString(QString& text) const
{
    text += "RmCmdGetSessionInfo\n\n";
    KsCmd::ToString(text);
    text += QString("byIndex : %1\n").arg(int(byIndex));
    text += QString("index : %1\n\n").arg(index);
    text += QString("byUuid : %1\n").arg(int(byUuid));
    text += QString("uuid : %1\n\n").arg(uuid);
}
