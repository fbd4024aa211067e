#include "resmgmt/ResourceManagement.h"

#include "hwlink/HwMsg.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmProbes.h"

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

RmHwUnit* ResourceManagement::GetHwUnitOfSession(quint32) const
{
    return nullptr;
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
