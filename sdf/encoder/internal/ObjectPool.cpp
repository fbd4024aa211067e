/*
 * Two semaphores count free and filled slots while four cursors walk the ring under one mutex. An
 * acquire waits on its semaphore before it takes the mutex, so a blocked thread never keeps a
 * release from getting through. A release only flags its object; the slot changes hands once the
 * done cursor reaches it.
 */
#include "sdf/encoder/internal/ObjectPool.h"

#include "base/VelWorker.h"

#include <QMutexLocker>

#include <mutex>

ObjectPool::~ObjectPool()
{
    for (PoolObject* o : objects_)
        delete o;
}

void ObjectPool::AddObject(PoolObject* object)
{
    objects_.push_back(object);
    freeSlots_.release(1);
}

PoolObject* ObjectPool::AcquireWrite(int* id)
{
    VelAcquire(freeSlots_, 1, "a free object of an encoder pool");
    QMutexLocker lock(&mutex_);
    const uint32_t i = writeIndex_;
    writeIndex_ = (writeIndex_ + 1) % objects_.size();
    if (id)
        *id = int(i);
    return objects_[i];
}

void ObjectPool::ReleaseWrite(int id)
{
    QMutexLocker lock(&mutex_);
    // A negative id stands for the object at the done cursor, which suits callers that release in
    // ring order.
    objects_[id < 0 ? writeDoneIndex_ : uint32_t(id)]->writeDone = 1;
    // If objects 0 and 1 are out and 1 is released first, nothing is published; releasing 0 then
    // publishes both.
    while (objects_[writeDoneIndex_]->writeDone) {
        objects_[writeDoneIndex_]->writeDone = 0;
        writeDoneIndex_ = (writeDoneIndex_ + 1) % objects_.size();
        filledSlots_.release(1);
        emit ReadBufferReady();
    }
}

PoolObject* ObjectPool::AcquireRead(int* id)
{
    VelAcquire(filledSlots_, 1, "a published object of an encoder pool");
    QMutexLocker lock(&mutex_);
    const uint32_t i = readIndex_;
    readIndex_ = (readIndex_ + 1) % objects_.size();
    if (id)
        *id = int(i);
    return objects_[i];
}

void ObjectPool::ReleaseRead(int id)
{
    QMutexLocker lock(&mutex_);
    objects_[id < 0 ? readDoneIndex_ : uint32_t(id)]->readDone = 1;
    while (objects_[readDoneIndex_]->readDone) {
        objects_[readDoneIndex_]->readDone = 0;
        readDoneIndex_ = (readDoneIndex_ + 1) % objects_.size();
        freeSlots_.release(1);
    }
    if (freeSlots_.available() == int(objects_.size()))
        unused_.notify_all();
}

int ObjectPool::getBuffersUsed()
{
    QMutexLocker lock(&mutex_);
    return int(objects_.size()) - freeSlots_.available();
}

void ObjectPool::WaitUnused()
{
    std::unique_lock<QMutex> lock(mutex_);
    VelWaitUntil(
        unused_, lock, [this] { return freeSlots_.available() == int(objects_.size()); },
        "an encoder pool to drain");
}
