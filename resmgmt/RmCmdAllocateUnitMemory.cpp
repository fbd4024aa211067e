/*
 * Appends a readable dump of the command to the text, the base fields first and the memory
 * configuration last.
 */
#include "resmgmt/RmCmdAllocateUnitMemory.h"

void RmCmdAllocateUnitMemory::ToString(QString& text) const
{
    text += "RmCmdAllocateUnitMemory\n\n";
    KsCmd::ToString(text);
    text += QString("unitLinkUuid : %1\n").arg(unitLinkUuid);
    text += QString("allocateLinkMemory : %1\n").arg(int(allocateLinkMemory));
    AppendMemConfigText(text, "linkMemConfig", linkMemConfig);
}
