#pragma once

#include "base/VelRes.h"
#include "capture/CcRecords.h"
#include "kcom/IpType.h"

#include <QList>
#include <QString>

// What capture control and the hardware-unit service look up in resource management. Each call
// takes the resource-management lock for its own lookup and holds it for nothing else, so a
// caller never holds it while a command runs or a reply is awaited.
class CcResources
{
public:
    virtual ~CcResources() = default;

    // The channel groups of the probe unit that owns the link, in the probe's order; empty when
    // no probe unit owns it.
    virtual QList<CcChannelGroup> ChannelGroupsOfLink(quint32 linkUuid) = 0;
    // The capture unit of index 0 of the logical unit bound to the link; false when no logical
    // unit is bound to it or it has no capture units.
    virtual bool GetFirstCaptureUnitUuid(quint32 linkUuid, quint32& captureUnitUuid) = 0;
    // The IP type of the logical unit's link, as its project file set it.
    virtual IpType GetLinkIpType(quint32 logicalUnitUuid) = 0;

    // The capture unit of that index of the logical unit; a failure is a 0x8003000c entry.
    virtual VelRes GetCaptureUnitUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& uuid) = 0;
    // The link that carries that capture unit; a failure is a 0x8003000c entry.
    virtual VelRes GetLinkUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& linkUuid) = 0;
    // The logical unit's capture units in the order of its link's map; false when there is no
    // such logical unit.
    virtual bool GetCaptureUnitUuids(quint32 logicalUnitUuid, QList<quint32>& uuids) = 0;
    // The unit link bound to the logical unit; false when it has none (or does not exist).
    virtual bool GetUnitLinkOfLogicUnit(quint32 logicalUnitUuid, quint32& linkUuid) = 0;
    // The memory (MB) that the session in use holding the link gives the capture unit; false
    // when no such session entry or capture unit exists.
    virtual bool GetSessionCaptureUnitMemory(quint32 linkUuid, quint32 captureUnitUuid, quint32& memory) = 0;
    // The session in use that holds the logical unit, and the home folder of its user; false
    // when no session in use holds it.
    virtual bool GetUsedSession(quint32 logicalUnitUuid, quint32& sessionUuid, QString& userHome) = 0;
};
