#include "services/KsHwUnitEngineMap.h"

void KsHwUnitEngineMap::Insert(quint16 port, KsEngineHwUnit* engine)
{
    QWriteLocker lock(&rwLock);
    engines.insert(port, engine);
}

KsEngineHwUnit* KsHwUnitEngineMap::Take(quint16 port)
{
    QWriteLocker lock(&rwLock);
    return engines.take(port);
}

QList<KsEngineHwUnit*> KsHwUnitEngineMap::TakeAll()
{
    QWriteLocker lock(&rwLock);
    QList<KsEngineHwUnit*> all = engines.values();
    engines.clear();
    return all;
}

KsEngineHwUnit* KsHwUnitEngineMap::Find(quint16 port) const
{
    QReadLocker lock(&rwLock);
    return engines.value(port, nullptr);
}

QList<quint16> KsHwUnitEngineMap::Ports() const
{
    QReadLocker lock(&rwLock);
    return engines.keys();
}

int KsHwUnitEngineMap::Count() const
{
    QReadLocker lock(&rwLock);
    return engines.size();
}
