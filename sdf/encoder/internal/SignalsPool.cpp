/*
 * Supplies raw-form signal lists as pool items and empties them on read release.
 */
#include "sdf/encoder/internal/SignalsPool.h"

SignalsPoolItem::SignalsPoolItem(const EncSignalInfo& signal) : SignalList(signal, false)
{
    PoolObjectIndexed::setObjectName(QStringLiteral("SignalsPoolItem"));
}

SignalsPool::SignalsPool()
{
    setObjectName(QStringLiteral("SignalsPool"));
}

void SignalsPool::ReleaseRead(const QList<qint32>& ids)
{
    // Done before the base call, after which a writer may already be filling the item.
    for (qint32 id : ids)
        Item(id)->Clear();
    ObjectPoolIndexed::ReleaseRead(ids);
}

void SignalsPool::ReleaseRead(qint32 id)
{
    ReleaseRead(QList<qint32>{id});
}
