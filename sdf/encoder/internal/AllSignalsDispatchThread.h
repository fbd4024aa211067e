#pragma once

#include "sdf/encoder/internal/EncSignalInfo.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

class AllSignalsDispatch;
class AllSignalsList;
class AllSignalsListPool;
class EncPreparedBlocks;
class SignalList;
class SignalsPool;
class SignalsPoolItem;

// Lives on one dispatcher thread: copies the records of its signals from the
// split stage's lists into the signals' pool items, list after list.
class AllSignalsDispatchWorker : public QObject
{
    Q_OBJECT
public:
    AllSignalsDispatchWorker(AllSignalsDispatch* owner, SignalsPool* items) : owner_(owner), items_(items) {}

    // Appends a source list's records to an item, passing over a first record
    // that repeats the item's last one.
    static void CopySignal(SignalList& src, SignalsPoolItem& dst);
    // Adds a prepared block taken from a list to an item: queued as it is
    // when the item holds no records, else its records join the item's.
    static void AddBlock(std::unique_ptr<EncPreparedBlocks> block, SignalsPoolItem& dst);

    // Prepared blocks a dispatcher keeps per signal, at most, while the
    // signal's item is still waiting for the store-and-fold stage; the list
    // goes back without waiting.
    static constexpr size_t kHoldBlocks = 4;

    // Gives this dispatcher a signal: its place in every list, its id and
    // its item; called by the stage's thread before the first list.
    void AddSignal(int position, qint32 id, SignalsPoolItem* item);
    bool HasSignals() const { return !ids_.isEmpty(); }
    // Lists to dispatch, in the order the stage took them; the gate counts them.
    void Queue(AllSignalsList* list);
    // Items holding records that were not published; read by the stage's
    // thread only while no list is anywhere in the pipeline.
    QHash<qint32, SignalsPoolItem*> TakePartial();
    // Moves the blocks kept back into their items, which become partial
    // items; same rule as TakePartial. Waits for items the store-and-fold
    // stage has not taken yet.
    void PlaceHeld();

    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    QSemaphore gate{0};

signals:
    void Done(AllSignalsDispatch* dispatcher);

public slots:
    void Dispatcher();

private:
    void DispatchList(AllSignalsList* list);
    // Moves a signal's kept blocks into its item (held for writing).
    void DrainHeld(int i);

    AllSignalsDispatch* owner_;
    SignalsPool* items_;
    QMutex mutex_; // the queue and the partial items
    QList<AllSignalsList*> queue_;
    QHash<qint32, SignalsPoolItem*> partial_;
    // Per signal, in the order given: its place in the lists, id and item.
    QList<int> positions_;
    QList<qint32> ids_;
    QList<SignalsPoolItem*> signalItems_;
    // Per signal: blocks taken from lists while the item was published and
    // not yet taken, in sample order; the dispatcher's thread only, or the
    // stage's thread while no list is in the pipeline.
    std::vector<std::deque<std::unique_ptr<EncPreparedBlocks>>> held_;
};

class AllSignalsDispatch : public QObject
{
    Q_OBJECT
public:
    AllSignalsDispatch(int index, SignalsPool* items);
    ~AllSignalsDispatch() override;

    AllSignalsDispatchWorker* Worker() const { return worker_; }
    void Stop();

signals:
    void StartWorker();
    void Done(AllSignalsDispatch* dispatcher);

private:
    AllSignalsDispatchWorker* worker_;
    QThread thread_;
};

// Lives on the stage's thread: takes the split lists in order and hands
// each to every dispatcher; each dispatcher owns a fixed batch of signals and
// works through the lists in order, so a signal's records reach its item in
// sample order while the dispatchers never wait for one another. A list is
// given back once every dispatcher is done with it.
class AllSignalsDispatchThreadWorker : public QObject
{
    Q_OBJECT
public:
    static constexpr uint32_t kPublishRecords = 65536;
    // An item holding this many prepared blocks (each of at least a quarter of a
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
    struct InFlight
    {
        int readId;
        int remaining; // dispatchers that have not finished the list
    };
    void CompleteList();

    int batchSize_;
    std::vector<EncSignalInfo> signals_;
    AllSignalsListPool* lists_;
    SignalsPool* items_;
    QList<AllSignalsDispatch*> dispatchers_;
    QList<AllSignalsDispatch*> active_;           // those with signals
    QHash<AllSignalsDispatch*, qint64> finished_; // lists each has finished
    qint64 firstInFlight_ = 0;                    // number of the oldest list in flight
    QList<InFlight> inFlight_;
    bool tookList_ = false;
    bool flushRequested_ = false;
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
