#include "resmgmt/ResourceManagement.h"

ResourceManagement::ResourceManagement(ProbesIntf* probes, KsIrq* irq, QObject* parent)
    : LoggingQObject(parent), probes(probes), irq(irq)
{
}

VelRes ResourceManagement::LoadResources()
{
    return VelRes();
}

void ResourceManagement::ShutDownLinks() {}

void ResourceManagement::HwMsgHandler(HwMsg*) {}

bool ResourceManagement::NoSessionInUse() const
{
    return true;
}

void ResourceManagement::ResetLinkContexts() {}

RmHwUnit* ResourceManagement::GetHwUnitOfSession(quint32) const
{
    return nullptr;
}

RmSystemInfo ResourceManagement::getSystemInfo() const
{
    QMutexLocker lock(const_cast<QMutex*>(&mutex));
    return systemInfo;
}
