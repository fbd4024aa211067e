#pragma once

#include <QHash>
#include <QList>
#include <QReadWriteLock>

class KsEngineHwUnit;

// The hardware-unit engines by capture port. The management queue worker adds and removes
// engines while the threads that deliver hardware messages and commands walk the map: a
// walk holds the read lock, so an engine taken out of the map is no longer offered anything
// once Take has returned.
class KsHwUnitEngineMap
{
public:
    void Insert(quint16 port, KsEngineHwUnit* engine);
    KsEngineHwUnit* Take(quint16 port);
    QList<KsEngineHwUnit*> TakeAll();
    KsEngineHwUnit* Find(quint16 port) const;
    QList<quint16> Ports() const;
    int Count() const;

    // Calls visit for each engine under the read lock until it returns true.
    template <typename Visit> void ForEachUntil(Visit visit) const
    {
        QReadLocker lock(&rwLock);
        for (auto it = engines.cbegin(); it != engines.cend(); ++it) {
            if (visit(it.value()))
                return;
        }
    }

private:
    mutable QReadWriteLock rwLock;
    QHash<quint16, KsEngineHwUnit*> engines;
};
