#include "services/internal/KsCcResources.h"

#include "resmgmt/ResourceManagement.h"
#include "server/KsErrorCodes.h"

// Resource management holds no logical units, links or sessions yet: every lookup finds
// nothing, and those that report say so with their codes.

namespace {
VelRes CaptureUnitNotFound(quint32 logicalUnitUuid, quint32 captureUnitIndex)
{
    VelRes res;
    res.AddEntry(KsErr::ResCaptureUnitUuidNotFound,
                 QString("Capture unit UUID not found for logical unit UUID %1 and capture unit index %2.")
                     .arg(logicalUnitUuid)
                     .arg(captureUnitIndex));
    return res;
}
} // namespace

QList<CcChannelGroup> KsCcResources::ChannelGroupsOfLink(quint32)
{
    return {};
}

bool KsCcResources::GetFirstCaptureUnitUuid(quint32, quint32&)
{
    return false;
}

qint32 KsCcResources::GetLinkIpType(quint32)
{
    return 0;
}

VelRes KsCcResources::GetCaptureUnitUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32&)
{
    return CaptureUnitNotFound(logicalUnitUuid, captureUnitIndex);
}

VelRes KsCcResources::GetLinkUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32&)
{
    return CaptureUnitNotFound(logicalUnitUuid, captureUnitIndex);
}

bool KsCcResources::GetCaptureUnitUuids(quint32, QList<quint32>&)
{
    return false;
}

bool KsCcResources::GetUnitLinkOfLogicUnit(quint32, quint32&)
{
    return false;
}

bool KsCcResources::GetSessionCaptureUnitMemory(quint32, quint32, quint32&)
{
    return false;
}

bool KsCcResources::GetUsedSession(quint32, quint32&, QString&)
{
    return false;
}
