#pragma once

#include "sdf/encoder/internal/ObjectPoolIndexed.h"
#include "sdf/encoder/internal/SignalList.h"

// One signal's values collected across sample buffers, between the dispatch
// and the store-and-fold stages.
// No Q_OBJECT: moc needs QObject as the first base, and the item declares
// no signals or slots of its own.
class SignalsPoolItem : public SignalList, public PoolObjectIndexed
{
public:
    explicit SignalsPoolItem(const EncSignalInfo& signal);
};

class SignalsPool : public ObjectPoolIndexed
{
    Q_OBJECT
public:
    SignalsPool();
    int Kind() const override { return 2; }
    SignalsPoolItem* Item(qint32 id) { return static_cast<SignalsPoolItem*>(Get(id)); }
    // Rewinds each released item before it goes back to its writer.
    void ReleaseRead(const QList<qint32>& ids) override;
    void ReleaseRead(qint32 id) override;
};
