/*
 * Writes three of the capture commands as text, one "name : value" line per field after what HwCmd
 * writes.
 */
#include "capture/CcCmds.h"

namespace {
// Shows a flag as the number 1 or 0.
int Bit(bool value)
{
    return value ? 1 : 0;
}
} // namespace

void CcCmdCaptureStartStop::ToString(QString& text) const
{
    HwCmd::ToString(text);
    text += QString("start : %1\n").arg(Bit(start));
    text += QString("forcedStart : %1\n").arg(Bit(forcedStart));
    text += QString("stop : %1\n").arg(Bit(stop));
    text += QStringLiteral("captureUnitUuids : ");
    // Uuids 3 and 7 give "3 7 ", with a trailing space and no line break.
    for (quint32 uuid : captureUnitUuids)
        text += QString("%1 ").arg(uuid);
}

void CcCmdDownloadStartStop::ToString(QString& text) const
{
    HwCmd::ToString(text);
    text += QString("captureUnitUuid : %1\n").arg(captureUuid);
    text += QString("start : %1\n").arg(Bit(start));
    text += QString("stop : %1\n").arg(Bit(stop));
}

void CcCmdCaptureInfoReq::ToString(QString& text) const
{
    HwCmd::ToString(text);
    text += QString("linkUuid : %1\n").arg(linkUuid);
    text += QString("captureUuid : %1\n").arg(captureUuid);
}
