/*
 * Answers the resource lookups of capture control from three in-memory tables, so tests need no
 * real units or links. A test fills the tables directly, and each lookup takes the mutex and hands
 * out copies, so a caller never holds a reference into a table. Unknown ids give an empty or
 * default value, false or an error entry, depending on the method's signature.
 */
#pragma once

#include "capture/CcResources.h"
#include "common/KsErrorCodes.h"

#include <QMap>
#include <QMutex>

// Resource lookups from tables the test fills: logical units with their link and capture
// units, links with their channel groups.
class FakeResources : public CcResources
{
public:
    // A unit that is not in the table reads as one of these with its defaults: no link, no capture
    // units, the default IP type and no memory.
    struct LogicalUnit
    {
        quint32 linkUuid = 0; // 0: no link
        QList<quint32> captureUnits;
        IpType ipType = IpType::Default;
        quint32 memory = 0;
    };

    // Not recursive: a lookup that calls another one must not hold it during the call. Code that
    // changes the tables while lookups may run has to take it too.
    QMutex mutex; // guards the tables
    QMap<quint32, LogicalUnit> units;
    QMap<quint32, QList<CcChannelGroup>> groups; // by link
    struct UsedSession
    {
        quint32 sessionUuid = 0;
        QString userHome;
    };
    QMap<quint32, UsedSession> sessions; // by logical unit

    QList<CcChannelGroup> ChannelGroupsOfLink(quint32 linkUuid) override
    {
        QMutexLocker lock(&mutex);
        return groups.value(linkUuid);
    }
    bool GetFirstCaptureUnitUuid(quint32 linkUuid, quint32& captureUnitUuid) override
    {
        QMutexLocker lock(&mutex);
        for (const LogicalUnit& unit : units) {
            // Units without a link store 0, so a query for link 0 must not match them. QMap
            // iterates by ascending key, so with several matches the lowest logical unit wins.
            if (unit.linkUuid == linkUuid && linkUuid != 0 && !unit.captureUnits.isEmpty()) {
                captureUnitUuid = unit.captureUnits.first();
                return true;
            }
        }
        return false;
    }
    IpType GetLinkIpType(quint32 logicalUnitUuid) override
    {
        QMutexLocker lock(&mutex);
        return units.value(logicalUnitUuid).ipType;
    }
    VelRes GetCaptureUnitUuid(quint32 logicalUnitUuid, quint32 index, quint32& uuid) override
    {
        QMutexLocker lock(&mutex);
        VelRes res;
        const auto it = units.constFind(logicalUnitUuid);
        // Indexes count from 0: with capture units 501 and 502, index 1 gives 502 and index 2 adds
        // an error and leaves uuid unchanged.
        if (it == units.constEnd() || index >= quint32(it->captureUnits.size()))
            res.AddEntry(
                KsErr::ResCaptureUnitUuidNotFound,
                QString("Capture unit UUID not found for logical unit UUID %1 and capture unit index %2.")
                    .arg(logicalUnitUuid)
                    .arg(index));
        else
            uuid = it->captureUnits.at(int(index));
        return res;
    }
    VelRes GetLinkUuid(quint32 logicalUnitUuid, quint32 index, quint32& linkUuid) override
    {
        quint32 captureUnit = 0;
        VelRes res = GetCaptureUnitUuid(logicalUnitUuid, index, captureUnit);
        // Locked after the call above, which takes the same mutex itself; locking earlier would
        // deadlock.
        QMutexLocker lock(&mutex);
        if (!res.HasError() && units.value(logicalUnitUuid).linkUuid == 0)
            res.AddEntry(KsErr::ResCaptureUnitUuidNotFound,
                         QString("Link UUID not found for capture unit uuid %1.").arg(captureUnit));
        else
            linkUuid = units.value(logicalUnitUuid).linkUuid;
        return res;
    }
    bool GetCaptureUnitUuids(quint32 logicalUnitUuid, QList<quint32>& uuids) override
    {
        QMutexLocker lock(&mutex);
        // A known unit without capture units returns true with an empty list, which keeps it apart
        // from an unknown one.
        if (!units.contains(logicalUnitUuid))
            return false;
        uuids = units.value(logicalUnitUuid).captureUnits;
        return true;
    }
    bool GetUnitLinkOfLogicUnit(quint32 logicalUnitUuid, quint32& linkUuid) override
    {
        QMutexLocker lock(&mutex);
        // Written even when the result is false; the caller then gets 0.
        linkUuid = units.value(logicalUnitUuid).linkUuid;
        return linkUuid != 0;
    }
    bool GetSessionCaptureUnitMemory(quint32 linkUuid, quint32 captureUnitUuid, quint32& memory) override
    {
        QMutexLocker lock(&mutex);
        for (const LogicalUnit& unit : units) {
            // Both ids must belong to the same logical unit; a capture unit listed under another
            // link does not match.
            if (unit.linkUuid == linkUuid && unit.captureUnits.contains(captureUnitUuid)) {
                memory = unit.memory;
                return true;
            }
        }
        return false;
    }
    bool GetUsedSession(quint32 logicalUnitUuid, quint32& sessionUuid, QString& userHome) override
    {
        QMutexLocker lock(&mutex);
        const auto it = sessions.constFind(logicalUnitUuid);
        if (it == sessions.constEnd())
            return false;
        sessionUuid = it->sessionUuid;
        userHome = it->userHome;
        return true;
    }
};
