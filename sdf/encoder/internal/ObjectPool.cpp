#include "sdf/encoder/internal/ObjectPool.h"

#include <QMutexLocker>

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
    freeSlots_.acquire(1);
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
    objects_[id < 0 ? writeDoneIndex_ : uint32_t(id)]->writeDone = 1;
    while (objects_[writeDoneIndex_]->writeDone) {
        objects_[writeDoneIndex_]->writeDone = 0;
        writeDoneIndex_ = (writeDoneIndex_ + 1) % objects_.size();
        filledSlots_.release(1);
        emit ReadBufferReady();
    }
}

PoolObject* ObjectPool::AcquireRead(int* id)
{
    filledSlots_.acquire(1);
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
}

int ObjectPool::getBuffersUsed()
{
    QMutexLocker lock(&mutex_);
    return int(objects_.size()) - freeSlots_.available();
}
