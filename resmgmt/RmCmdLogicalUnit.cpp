/*
 * Appends the command's text to the caller's string; the flags read 1 or 0.
 */
#include "resmgmt/RmCmdLogicalUnit.h"

void RmCmdLogicalUnit::ToString(QString& text) const
{
    text += "RmCmdLogicalUnit\n\n";
    KsCmd::ToString(text);
    text += QString("uuid : %1\n\n").arg(uuid);
    text += QString("add : %1\n").arg(int(add));
    text += QString("remove : %1\n\n").arg(int(remove));
}
