#pragma once

#include "sdf/EncSignalInfo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <vector>

class AllSignalsDispatch;
class AllSignalsList;
class AllSignalsListPool;
class SignalList;
class SignalsPool;
class SignalsPoolItem;

// Lives on one dispatcher thread: copies the records of a batch of signals
// from the split stage's lists into the signals' pool items.
class AllSignalsDispatchWorker : public QObject
{
    Q_OBJECT
public:
    AllSignalsDispatchWorker(AllSignalsDispatch* owner, SignalsPool* items) : owner_(owner), items_(items) {}

    // Appends a source list's records to an item, passing over a first record
    // that repeats the item's last one.
    static void CopySignal(SignalList& src, SignalsPoolItem& dst);

    // Written by the stage's thread before the gate opens, read by the
    // dispatcher after it.
    QList<SignalList*> sources;
    QList<qint32> ids;
    // Taken by the dispatcher itself: waiting for an item that the
    // store-and-fold stage still holds blocks this dispatcher only, not the
    // stage's thread and the other signals' batches.
    QList<SignalsPoolItem*> destinations;
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    QSemaphore gate{0};

signals:
    void Done(AllSignalsDispatch* dispatcher);

public slots:
    void Dispatcher();

private:
    AllSignalsDispatch* owner_;
    SignalsPool* items_;
};

class AllSignalsDispatch : public QObject
{
    Q_OBJECT
public:
    AllSignalsDispatch(int index, SignalsPool* items);
    ~AllSignalsDispatch() override;

    AllSignalsDispatchWorker* Worker() const { return worker_; }
    QList<qint32> ids; // the batch's signal ids, owned by the stage's thread
    void Stop();

signals:
    void StartWorker();
    void Done(AllSignalsDispatch* dispatcher);

private:
    AllSignalsDispatchWorker* worker_;
    QThread thread_;
};

// Lives on the stage's thread: takes the split lists in order and hands
// their signals to the dispatchers in batches.
class AllSignalsDispatchThreadWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr uint32_t kPublishRecords = 65536;
    // An item holding this many prepared blocks (each of at least half a
    // buffer's changes) is published too; a few per hand-over keep the
    // dispatch from waiting for the store-and-fold stage.
    static constexpr size_t kPublishBlocks = 4;

    AllSignalsDispatchThreadWorker(const std::vector<EncSignalInfo>& table, AllSignalsListPool* lists,
                                   SignalsPool* items);
    ~AllSignalsDispatchThreadWorker() override;

    static int BatchSize(int signalCount, int idealThreads);

signals:
    void InitThreadDone();
    void DeinitThreadDone();
    void AllSignalsDispatched(bool last);

public slots:
    void InitThread();
    void DeinitThread(QThread* thread);
    void ReadBufferReady();
    void RequestFlush();
    void DispatchDone(AllSignalsDispatch* dispatcher);

private:
    void TakeList();
    void StartBatches();
    void CompleteList();

    int batchSize_;
    std::vector<EncSignalInfo> signals_;
    AllSignalsListPool* lists_;
    SignalsPool* items_;
    QList<AllSignalsDispatch*> idle_;
    QList<AllSignalsDispatch*> running_;
    int readId_ = -1;
    AllSignalsList* current_ = nullptr;
    SignalList* src_ = nullptr;
    bool runningList_ = false;
    bool allDispatchedStarted_ = false;
    std::atomic<int> pendingBuffers_{0};
    QHash<qint32, SignalsPoolItem*> partial_;
    bool flushRequested_ = false;
    QList<qint32> batchIds_;
    QList<SignalList*> batchSources_;
};

class AllSignalsDispatchThread : public QObject
{
    Q_OBJECT
public:
    // Returns once every item is registered, every dispatcher is parked and
    // the stage listens to the list pool.
    AllSignalsDispatchThread(const std::vector<EncSignalInfo>& table, AllSignalsListPool* lists,
                             SignalsPool* items);
    ~AllSignalsDispatchThread() override;

    void RequestFlush() { emit RequestFlushSignal(); }

signals:
    void InitThread();
    void DeinitThread(QThread* thread);
    void AllSignalsDispatched(bool last);
    void RequestFlushSignal();

private:
    AllSignalsDispatchThreadWorker* worker_;
    QThread thread_;
    // Released by the worker's done table, which arrive on its thread: the
    // front's thread need not run an event loop.
    QSemaphore initDone_{0};
    QSemaphore deinitDone_{0};
};
