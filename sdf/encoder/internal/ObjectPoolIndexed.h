#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>

#include <atomic>
#include <condition_variable>
#include <cstdint>

// Base of the objects of an indexed pool: one slot that alternates between
// its writer and its reader.
class PoolObjectIndexed : public QObject
{
    Q_OBJECT
public:
    PoolObjectIndexed() = default;
    // Held by the writer while it fills the object.
    QSemaphore writeSem{1};
    // Free only between publication and consumption.
    QSemaphore readSem{0};
};

// Pool of one object per signal id.
class ObjectPoolIndexed : public QObject
{
    Q_OBJECT
public:
    ~ObjectPoolIndexed() override;

    void Register(qint32 id, PoolObjectIndexed* object);
    PoolObjectIndexed* Get(qint32 id);
    QList<PoolObjectIndexed*> AcquireWrite(const QList<qint32>& ids);
    // The object if it can be written at once, else null (nothing waits).
    PoolObjectIndexed* TryAcquireWrite(qint32 id);
    // Gives the write hold back without publishing; the object stays in use.
    void ReleaseWrite(const QList<qint32>& ids);
    void Publish(const QList<qint32>& ids);
    void PublishRemaining(const QList<qint32>& ids);
    PoolObjectIndexed* AcquireRead(qint32 id);
    QList<PoolObjectIndexed*> AcquireRead(const QList<qint32>& ids);
    virtual void ReleaseRead(const QList<qint32>& ids);
    virtual void ReleaseRead(qint32 id);
    int Level() const { return level_.load(); }
    bool IsIdle() const { return inUse_.load() == 0; }
    // Returns once IsIdle holds.
    void WaitIdle();
    virtual int Kind() const = 0;

signals:
    void ReadBufferReady(int id);
    void ReadBufferListReady(QList<qint32> ids);

protected:
    ObjectPoolIndexed() = default;

private:
    void MarkInUse(qint32 id); // with the mutex held

    QMutex mutex_;                            // the two hashes
    std::condition_variable_any idleChanged_; // inUse_ reached 0, under mutex_
    QHash<qint32, PoolObjectIndexed*> objects_;
    QHash<qint32, bool> idle_;
    std::atomic<int> inUse_{0};
    std::atomic<int> level_{0};
};
