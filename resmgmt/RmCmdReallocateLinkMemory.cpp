/*
 * Appends the command as text; retries is the number still left, so it is one lower in each copy
 * queued for a busy link.
 */
#include "resmgmt/RmCmdReallocateLinkMemory.h"

void RmCmdReallocateLinkMemory::ToString(QString& text) const
{
    text += "RmCmdReallocateLinkMemory\n\n";
    KsCmd::ToString(text);
    text += QString("unitLinkUuid : %1\n").arg(unitLinkUuid);
    AppendMemConfigText(text, "memConfig", memConfig);
    text += QString("retry : %1\n").arg(int(retry));
    text += QString("retries : %1\n").arg(retries);
    text += QString("retryDelay : %1\n").arg(retryDelay);
}
