#include "resmgmt/ResourceManagement.h"

#include "hwlink/HwMsg.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmProbes.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUserSession.h"

ResourceManagement::ResourceManagement(RmProbes* probes, KsIrq* irq, QObject* parent)
    : LoggingQObject(parent), probes(probes), irq(irq), logicalUnits(this), userSessions(&logicalUnits, this)
{
    Q_UNUSED(this->irq);
}

ResourceManagement::~ResourceManagement()
{
    logicalUnits.RemoveAll();
    userSessions.Clear();
    ClearHwUnitList(hwUnits);
}

VelRes ResourceManagement::LoadResources()
{
    logicalUnits.RemoveAll();
    userSessions.Clear();
    ClearHwUnitList(hwUnits);
    return probes->Init(&hwUnits, &logicalUnits, &userSessions, &systemInfo);
}

void ResourceManagement::ShutDownLinks() {}

void ResourceManagement::HwMsgHandler(HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    probes->HwMsgHandler(msg);
}

bool ResourceManagement::NoSessionInUse() const
{
    return userSessions.NoSessionInUse();
}

void ResourceManagement::ResetLinkContexts() {}

QList<quint32> ResourceManagement::GetSessionLinkUuids(quint32 sessionUuid) const
{
    QList<quint32> links;
    const RmUserSession* session = userSessions.Find(sessionUuid);
    if (!session)
        return links;
    for (int i = 0; i < session->getNrOfSessionLogicalUnits(); ++i) {
        const RmLogicUnit* unit = logicalUnits.Find(session->getSessionLogicalUnit(i)->getUuid());
        if (unit && GetHwUnitOfUnitLink(unit->getLogicLink()->getUnitLink()))
            links << unit->getLogicLink()->getUnitLink();
    }
    return links;
}

RmHwUnit* ResourceManagement::GetHwUnitOfUnitLink(quint32 linkUuid) const
{
    for (RmHwUnit* unit : hwUnits)
        if (unit->FindUnitLink(linkUuid))
            return unit;
    return nullptr;
}

RmHwUnit* ResourceManagement::GetHwUnitOfSession(quint32 sessionUuid) const
{
    const QList<quint32> links = GetSessionLinkUuids(sessionUuid);
    return links.isEmpty() ? nullptr : GetHwUnitOfUnitLink(links.first());
}

VelRes ResourceManagement::AddLogicalUnit(RmLogicUnit* unit)
{
    logicalUnits.Append(unit);
    return VelRes();
}

void ResourceManagement::RemoveLogicalUnit(RmLogicUnit* unit)
{
    if (logicalUnits.Take(unit))
        delete unit;
}

RmLogicUnit* ResourceManagement::GetLogicUnit(quint32 uuid) const
{
    return logicalUnits.Find(uuid);
}

void ResourceManagement::LogCfgNote(const QString& text)
{
    emit Log(text, VelLog::Warning, false);
}
