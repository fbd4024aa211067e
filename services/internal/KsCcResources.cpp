/*
 * Answers lookups about links, logical units, capture units and sessions from resource management.
 * Each method first turns a null manager into its own form of "not found", then holds the
 * manager's mutex until it returns. The objects found under the lock stay inside the method;
 * callers get values through the return value or the reference parameters. Since the lock is
 * released between calls, two lookups in a row can see different states.
 */
#include "services/internal/KsCcResources.h"

#include "common/KsErrorCodes.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUserSession.h"

#include <QMutexLocker>

namespace {
// The answer of both VelRes lookups when there is no manager, GetLinkUuid included. For unit 7 and
// index 0 the text ends in "logical unit UUID 7 and capture unit index 0."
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

QList<CcChannelGroup> KsCcResources::ChannelGroupsOfLink(quint32 linkUuid)
{
    QList<CcChannelGroup> groups;
    if (!resourceManagement)
        return groups;
    // The mutex belongs to the manager, so the null check has to come before the lock, here and in
    // the methods below.
    QMutexLocker lock(resourceManagement->getMutex());
    // The lane groups of the probe unit that holds the link, as its system information named them.
    if (const RmHwSubUnit* subUnit = resourceManagement->GetHwSubUnit(linkUuid)) {
        // Groups keep the index order of the sub-unit. An unknown link skips the loop and gives
        // the same empty list as a missing manager.
        for (int i = 0; i < subUnit->getNrOfLaneGroups(); ++i) {
            const RmLaneGroup* group = subUnit->getLaneGroup(i);
            groups.append(CcChannelGroup{group->getName(), group->getLanes()});
        }
    }
    return groups;
}

bool KsCcResources::GetFirstCaptureUnitUuid(quint32 linkUuid, quint32& captureUnitUuid)
{
    if (!resourceManagement)
        return false;
    QMutexLocker lock(resourceManagement->getMutex());
    return resourceManagement->GetFirstCaptureUnitUuid(linkUuid, captureUnitUuid);
}

IpType KsCcResources::GetLinkIpType(quint32 logicalUnitUuid)
{
    if (!resourceManagement)
        return IpType::Default;
    QMutexLocker lock(resourceManagement->getMutex());
    return resourceManagement->GetLinkIpType(logicalUnitUuid);
}

VelRes KsCcResources::GetCaptureUnitUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& uuid)
{
    if (!resourceManagement)
        return CaptureUnitNotFound(logicalUnitUuid, captureUnitIndex);
    QMutexLocker lock(resourceManagement->getMutex());
    return resourceManagement->GetCaptureUnitUuid(logicalUnitUuid, captureUnitIndex, uuid);
}

VelRes KsCcResources::GetLinkUuid(quint32 logicalUnitUuid, quint32 captureUnitIndex, quint32& linkUuid)
{
    if (!resourceManagement)
        return CaptureUnitNotFound(logicalUnitUuid, captureUnitIndex);
    QMutexLocker lock(resourceManagement->getMutex());
    return resourceManagement->GetLinkUuid(logicalUnitUuid, captureUnitIndex, linkUuid);
}

bool KsCcResources::GetCaptureUnitUuids(quint32 logicalUnitUuid, QList<quint32>& uuids)
{
    if (!resourceManagement)
        return false;
    QMutexLocker lock(resourceManagement->getMutex());
    const RmLogicUnit* unit = resourceManagement->GetLogicUnit(logicalUnitUuid);
    if (!unit)
        return false;
    // Replaces whatever the caller's list held. A known unit without capture units gives true and
    // an empty list; on false the list is left as it was.
    uuids = unit->getCaptureUnitUuids();
    return true;
}

bool KsCcResources::GetUnitLinkOfLogicUnit(quint32 logicalUnitUuid, quint32& linkUuid)
{
    if (!resourceManagement)
        return false;
    QMutexLocker lock(resourceManagement->getMutex());
    const RmUnitLink* link = resourceManagement->GetUnitLinkOfLogicUnit(logicalUnitUuid);
    if (!link)
        return false;
    // Read while the lock is still held, since the link object is the manager's. The caller's
    // variable changes only on success.
    linkUuid = link->getUuid();
    return true;
}

bool KsCcResources::GetSessionCaptureUnitMemory(quint32 linkUuid, quint32 captureUnitUuid, quint32& memory)
{
    if (!resourceManagement)
        return false;
    QMutexLocker lock(resourceManagement->getMutex());
    const RmSessionLogicalUnit* entry = resourceManagement->GetSessionLogicalUnitOfLink(linkUuid, true);
    // A missing session entry becomes a null unit, so the one check below covers both a missing
    // entry and a missing capture unit.
    const RmSessionCaptureUnit* unit = entry ? entry->getCaptureUnitByUuid(captureUnitUuid) : nullptr;
    if (!unit)
        return false;
    memory = unit->memory;
    return true;
}

bool KsCcResources::GetUsedSession(quint32 logicalUnitUuid, quint32& sessionUuid, QString& userHome)
{
    if (!resourceManagement)
        return false;
    QMutexLocker lock(resourceManagement->getMutex());
    const RmUserSession* session = resourceManagement->GetUsedSessionOfLogicUnit(logicalUnitUuid);
    if (!session)
        return false;
    sessionUuid = session->getUuid();
    // The home is looked up under the same lock as the session, so the UUID and the home belong to
    // the same session state. Neither output is written when no session uses the unit.
    userHome = resourceManagement->getUserHomes()->getUserHome(session->getState().userName);
    return true;
}
