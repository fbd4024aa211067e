#pragma once

#include <QMutex>
#include <QObject>
#include <QSemaphore>

#include <condition_variable>
#include <cstdint>
#include <vector>

// Base of the objects a ring pool holds.
class PoolObject
{
public:
    virtual ~PoolObject() = default;
    // Set when the object's writer or reader has released it; cleared when
    // the pool moves the matching release cursor past it. Guarded by the
    // pool's mutex.
    uint8_t writeDone = 0;
    uint8_t readDone = 0;
};

// Ring pool: objects are handed out for writing in ring order and published
// for reading strictly in that order, however out of order their writers
// finish. The n-th object written is the n-th object read.
class ObjectPool : public QObject
{
    Q_OBJECT
public:
    ~ObjectPool() override;

    PoolObject* AcquireWrite(int* id = nullptr);
    void ReleaseWrite(int id = -1);
    PoolObject* AcquireRead(int* id = nullptr);
    void ReleaseRead(int id = -1);
    // Objects taken for writing and not yet released after reading.
    int getBuffersUsed();
    // Returns once getBuffersUsed is 0; the caller is the pool's only writer.
    void WaitUnused();
    int Count() const { return int(objects_.size()); }
    PoolObject* At(int id) const { return objects_[size_t(id)]; }

    virtual int Kind() const = 0;
    virtual QString Name() const = 0;

signals:
    // Once per published object, in publication order.
    void ReadBufferReady();

protected:
    ObjectPool() = default;
    // Takes ownership; only during the subclass's construction.
    void AddObject(PoolObject* object);

private:
    std::vector<PoolObject*> objects_;
    QSemaphore freeSlots_{0};
    QSemaphore filledSlots_{0};
    QMutex mutex_;                       // cursors and the objects' flags
    std::condition_variable_any unused_; // the last object in use was released, under mutex_
    uint32_t writeIndex_ = 0;
    uint32_t writeDoneIndex_ = 0;
    uint32_t readIndex_ = 0;
    uint32_t readDoneIndex_ = 0;
};
