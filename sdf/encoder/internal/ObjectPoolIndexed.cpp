#include "sdf/encoder/internal/ObjectPoolIndexed.h"

#include <QMutexLocker>

ObjectPoolIndexed::~ObjectPoolIndexed()
{
    qDeleteAll(objects_);
}

void ObjectPoolIndexed::Register(qint32 id, PoolObjectIndexed* object)
{
    QMutexLocker lock(&mutex_);
    objects_.insert(id, object);
    idle_.insert(id, true);
}

PoolObjectIndexed* ObjectPoolIndexed::Get(qint32 id)
{
    QMutexLocker lock(&mutex_);
    return objects_.value(id);
}

QList<PoolObjectIndexed*> ObjectPoolIndexed::AcquireWrite(const QList<qint32>& ids)
{
    QList<PoolObjectIndexed*> objs;
    objs.reserve(ids.size());
    {
        QMutexLocker lock(&mutex_);
        for (qint32 id : ids)
            objs.append(objects_.value(id));
    }
    // Waits while an object is published and not yet consumed.
    for (PoolObjectIndexed* o : objs)
        o->writeSem.acquire(1);
    QMutexLocker lock(&mutex_);
    for (qint32 id : ids)
        MarkInUse(id);
    return objs;
}

PoolObjectIndexed* ObjectPoolIndexed::TryAcquireWrite(qint32 id)
{
    QMutexLocker lock(&mutex_);
    PoolObjectIndexed* o = objects_.value(id);
    if (!o || !o->writeSem.tryAcquire(1))
        return nullptr;
    MarkInUse(id);
    return o;
}

void ObjectPoolIndexed::MarkInUse(qint32 id)
{
    auto it = idle_.find(id);
    if (it.value()) {
        it.value() = false;
        inUse_.fetch_add(1);
    }
}

void ObjectPoolIndexed::ReleaseWrite(const QList<qint32>& ids)
{
    QMutexLocker lock(&mutex_);
    for (qint32 id : ids)
        objects_.value(id)->writeSem.release(1);
}

void ObjectPoolIndexed::Publish(const QList<qint32>& ids)
{
    {
        QMutexLocker lock(&mutex_);
        for (qint32 id : ids) {
            objects_.value(id)->readSem.release(1);
            level_.fetch_add(1);
        }
    }
    emit ReadBufferListReady(ids);
}

void ObjectPoolIndexed::PublishRemaining(const QList<qint32>& ids)
{
    AcquireWrite(ids);
    Publish(ids);
}

PoolObjectIndexed* ObjectPoolIndexed::AcquireRead(qint32 id)
{
    QMutexLocker lock(&mutex_);
    PoolObjectIndexed* o = objects_.value(id);
    o->readSem.acquire(1);
    return o;
}

QList<PoolObjectIndexed*> ObjectPoolIndexed::AcquireRead(const QList<qint32>& ids)
{
    QList<PoolObjectIndexed*> objs;
    objs.reserve(ids.size());
    QMutexLocker lock(&mutex_);
    for (qint32 id : ids) {
        PoolObjectIndexed* o = objects_.value(id);
        o->readSem.acquire(1);
        objs.append(o);
    }
    return objs;
}

void ObjectPoolIndexed::ReleaseRead(const QList<qint32>& ids)
{
    level_.fetch_sub(ids.size());
    QMutexLocker lock(&mutex_);
    for (qint32 id : ids) {
        objects_.value(id)->writeSem.release(1);
        idle_[id] = true;
        inUse_.fetch_sub(1);
    }
}

void ObjectPoolIndexed::ReleaseRead(qint32 id)
{
    ReleaseRead(QList<qint32>{id});
}
