/*
 * Appends the command as text: the base class's part first, then the unit, the lane flag, the
 * memory configuration through AppendMemConfigText, and the IP's identity and type.
 */
#include "resmgmt/RmCmdProjectFileChanged.h"

void RmCmdProjectFileChanged::ToString(QString& text) const
{
    text += "RmCmdProjectFileChanged\n\n";
    KsCmd::ToString(text);
    text += QString("logicalUnitUuid : %1\n").arg(logicalUnitUuid);
    text += QString("lanesChanged : %1\n").arg(int(lanesChanged));
    AppendMemConfigText(text, "memConfig", memConfig);
    text += QString("ipId : %1\n").arg(ipId);
    text += QString("ecoId : %1\n").arg(ecoId);
    text += QString("ibertMode : %1\n").arg(int(ibertMode));
    text += QString("ipType : %1\n").arg(static_cast<qint32>(ipType));
}
