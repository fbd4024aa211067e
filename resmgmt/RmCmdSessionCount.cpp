/*
 * Appends the command's name and the base class's text; it has no fields.
 */
#include "resmgmt/RmCmdSessionCount.h"

void RmCmdSessionCount::ToString(QString& text) const
{
    text += "RmCmdSessionCount\n\n";
    KsCmd::ToString(text);
}
