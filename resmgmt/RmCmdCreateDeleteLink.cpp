/*
 * Copies the command and dumps it as text. Both list the fields by hand, so a field added to the
 * class has to be added in each of them.
 */
#include "resmgmt/RmCmdCreateDeleteLink.h"

// The base gets the type code again and not other's result: whoever holds the original's result
// sees nothing of what this copy reports.
RmCmdCreateDeleteLink::RmCmdCreateDeleteLink(const RmCmdCreateDeleteLink& other)
    : KsCmd(other, kType, 0), unitLinkUuid(other.unitLinkUuid), createLink(other.createLink),
      deleteLink(other.deleteLink), allocateMemoryAfterDeleteLink(other.allocateMemoryAfterDeleteLink),
      createLinkAfterDeleteLink(other.createLinkAfterDeleteLink),
      allocateLinkMemory(other.allocateLinkMemory), ipType(other.ipType)
{
}

// The int casts print each flag as 1 or 0.
void RmCmdCreateDeleteLink::ToString(QString& text) const
{
    text += "RmCmdCreateDeleteLink\n\n";
    KsCmd::ToString(text);
    text += QString("unitLinkUuid : %1\n\n").arg(unitLinkUuid);
    text += QString("createLink : %1\n").arg(int(createLink));
    text += QString("deleteLink : %1\n\n").arg(int(deleteLink));
    text += QString("allocateMemoryAfterDeleteLink : %1\n").arg(int(allocateMemoryAfterDeleteLink));
    text += QString("createLinkAfterDeleteLink : %1\n\n").arg(int(createLinkAfterDeleteLink));
    text += QString("allocateLinkMemory : %1\n").arg(int(allocateLinkMemory));
    text += QString("ipType : %1\n").arg(static_cast<qint32>(ipType));
}
