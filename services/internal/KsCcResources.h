#pragma once

#include "capture/CcResources.h"

class ResourceManagement;

// Capture control's and the hardware-unit service's lookups, answered by resource management.
// Each lookup takes the resource-management lock for itself only.
class KsCcResources : public CcResources
{
public:
    // Not owned; null finds nothing.
    explicit KsCcResources(ResourceManagement* resourceManagement) : resourceManagement(resourceManagement) {}

    QList<CcChannelGroup> ChannelGroupsOfLink(quint32 linkUuid) override;
    bool GetFirstCaptureUnitUuid(quint32 linkUuid, quint32& captureUnitUuid) override;
    IpType GetLinkIpType(quint32 logicalUnitUuid) override;
    VelRes GetCaptureUnitUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& uuid) override;
    VelRes GetLinkUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& linkUuid) override;
    bool GetCaptureUnitUuids(quint32 logicalUnitUuid, QList<quint32>& uuids) override;
    bool GetUnitLinkOfLogicUnit(quint32 logicalUnitUuid, quint32& linkUuid) override;
    bool GetSessionCaptureUnitMemory(quint32 linkUuid, quint32 captureUnitUuid, quint32& memory) override;
    bool GetUsedSession(quint32 logicalUnitUuid, quint32& sessionUuid, QString& userHome) override;

private:
    ResourceManagement* resourceManagement;
};
