/*
 * Appends the command as text, with the session, the file's name, the link settings, the memory
 * configuration and the IP's identity. The file's bytes are left out, so the text stays short
 * however large the file is.
 */
#include "resmgmt/RmCmdUpdateProjectFile.h"

void RmCmdUpdateProjectFile::ToString(QString& text) const
{
    text += "RmCmdUpdateProjectFile\n\n";
    KsCmd::ToString(text);
    text += QString("sessionUuid : %1\n").arg(sessionUuid);
    text += QString("logicalUnitUuid : %1\n\n").arg(logicalUnitUuid);
    text += QString("fileName : %1\n").arg(fileName);
    text += QString("txLaneRate : %1\n").arg(txLaneRate);
    text += QString("rxLaneRate : %1\n").arg(rxLaneRate);
    text += QString("nrOfLanes : %1\n\n").arg(nrOfLanes);
    text += QString("transceiverType : %1\n").arg(transceiverType);
    text += QString("equalizationType : %1\n\n").arg(equalizationType);
    AppendMemConfigText(text, "memConfig", memConfig);
    text += QString("ipUuid : %1\n").arg(ipUuid);
    text += QString("ecoId : %1\n").arg(ecoId);
    text += QString("ibertMode : %1\n").arg(int(ibertMode));
    // A scoped enum does not convert by itself, so its number is printed.
    text += QString("ipType : %1\n").arg(static_cast<qint32>(ipType));
}
