/*
 * Each object passes between one writer and one reader through its own two semaphores: Publish
 * opens readSem, and ReleaseRead opens writeSem again. An id counts as in use from its write
 * acquire until its read release, and WaitIdle waits for that count to reach zero. The level is
 * narrower: it covers only ids published and not yet released by the reader.
 */
#include "sdf/encoder/internal/ObjectPoolIndexed.h"

#include "base/VelWorker.h"

#include <QMutexLocker>

#include <mutex>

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
        // This lock must end before the waits below, because ReleaseRead needs the same mutex to
        // free writeSem.
        QMutexLocker lock(&mutex_);
        for (qint32 id : ids)
            objs.append(objects_.value(id));
    }
    // Waits while an object is published and not yet consumed.
    for (PoolObjectIndexed* o : objs)
        VelAcquire(o->writeSem, 1, "the store-and-fold stage to take a signal's values");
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

// Counts an id once however often it is acquired before its read release: after ReleaseWrite the
// flag is still false, so the next acquire adds nothing. The id must be registered.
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
    // Emitted outside the lock, so a directly connected slot can call AcquireRead.
    emit ReadBufferListReady(ids);
}

void ObjectPoolIndexed::PublishRemaining(const QList<qint32>& ids)
{
    // Waits until the reader has consumed the earlier contents; the caller must not already hold
    // the ids for writing.
    AcquireWrite(ids);
    Publish(ids);
}

PoolObjectIndexed* ObjectPoolIndexed::AcquireRead(qint32 id)
{
    QMutexLocker lock(&mutex_);
    PoolObjectIndexed* o = objects_.value(id);
    VelAcquire(o->readSem, 1, "a published signal item");
    return o;
}

QList<PoolObjectIndexed*> ObjectPoolIndexed::AcquireRead(const QList<qint32>& ids)
{
    QList<PoolObjectIndexed*> objs;
    objs.reserve(ids.size());
    QMutexLocker lock(&mutex_);
    for (qint32 id : ids) {
        PoolObjectIndexed* o = objects_.value(id);
        VelAcquire(o->readSem, 1, "a published signal item");
        objs.append(o);
    }
    return objs;
}

void ObjectPoolIndexed::ReleaseRead(const QList<qint32>& ids)
{
    level_.fetch_sub(ids.size());
    QMutexLocker lock(&mutex_);
    for (qint32 id : ids) {
        // A writer woken here still needs the mutex to reach MarkInUse, so it sees the idle flag
        // set below.
        objects_.value(id)->writeSem.release(1);
        idle_[id] = true;
        if (inUse_.fetch_sub(1) == 1)
            idleChanged_.notify_all();
    }
}

void ObjectPoolIndexed::ReleaseRead(qint32 id)
{
    ReleaseRead(QList<qint32>{id});
}

void ObjectPoolIndexed::WaitIdle()
{
    std::unique_lock<QMutex> lock(mutex_);
    VelWaitUntil(
        idleChanged_, lock, [this] { return inUse_.load() == 0; }, "the signal items to be written");
}
