#pragma once

#include "base/VelWorker.h"
#include "sdf/encoder/internal/EncSignalInfo.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

class AllSignalsDispatchThreadWorker;
class AllSignalsList;
class AllSignalsListPool;
class EncPreparedBlocks;
class SignalList;
class SignalsPool;
class SignalsPoolItem;

// One dispatcher thread ("AllSignalsDispatch"): copies the records of its
// signals from the split stage's lists into the signals' pool items, one list
// for each opening of its gate.
class AllSignalsDispatchWorker : public VelWorker
{
public:
    AllSignalsDispatchWorker(AllSignalsDispatchThreadWorker* stage, SignalsPool* items);
    ~AllSignalsDispatchWorker() override;

    // Appends a source list's records to an item, passing over a first record
    // that repeats the item's last one.
    static void CopySignal(SignalList& src, SignalsPoolItem& dst);
    // Adds a prepared block taken from a list to an item: queued as it is
    // when the item holds no records, else its records join the item's.
    static void AddBlock(std::unique_ptr<EncPreparedBlocks> block, SignalsPoolItem& dst);

    // Prepared blocks a dispatcher keeps per signal, at most, while the
    // signal's item is still waiting for the store-and-fold stage; the list
    // goes back without waiting. Twice what makes an item worth publishing:
    // on a busy machine the stage can take an item several buffers late.
    static constexpr size_t kHoldBlocks = 8;

    // Gives this dispatcher a signal: its place in every list, its id and
    // its item; called before it starts.
    void AddSignal(int position, qint32 id, SignalsPoolItem* item);
    bool HasSignals() const { return !ids_.isEmpty(); }
    // Lists to dispatch, in the order the stage took them.
    void Queue(AllSignalsList* list);
    // Items holding records that were not published; read by the stage's
    // thread only while no list is anywhere in the pipeline.
    QHash<qint32, SignalsPoolItem*> TakePartial();
    // Moves the blocks kept back into their items, which become partial
    // items; same rule as TakePartial. Waits for items the store-and-fold
    // stage has not taken yet.
    void PlaceHeld();

protected:
    void Work() override;

private:
    void DispatchList(AllSignalsList* list);
    // Moves a signal's kept blocks into its item (held for writing).
    void DrainHeld(int i);

    AllSignalsDispatchThreadWorker* stage_;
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

class AllSignalsDispatchThread;

// The stage's thread ("AllSignalsDispatchThreadWorker"): takes the split
// lists in order and hands each to every dispatcher; each dispatcher owns a
// fixed batch of signals and works through the lists in order, so a signal's
// records reach its item in sample order while the dispatchers never wait for
// one another. A list is given back once every dispatcher is done with it.
// Its fields are its own thread's; the pool and the dispatchers reach it
// through posts.
class AllSignalsDispatchThreadWorker : public VelWorker
{
public:
    static constexpr uint32_t kPublishRecords = 65536;
    // An item holding this many prepared blocks (each of at least a quarter of a
    // buffer's changes) is published too; a few per hand-over keep the
    // dispatch from waiting for the store-and-fold stage.
    static constexpr size_t kPublishBlocks = 4;

    // Registers every signal's item and starts the dispatchers.
    AllSignalsDispatchThreadWorker(AllSignalsDispatchThread* owner, const std::vector<EncSignalInfo>& table,
                                   AllSignalsListPool* lists, SignalsPool* items);
    ~AllSignalsDispatchThreadWorker() override;

    static int BatchSize(int signalCount, int idealThreads);

    void RequestFlush();
    // A dispatcher's thread: it is done with its oldest list.
    void DispatchDone(AllSignalsDispatchWorker* dispatcher);

private:
    struct InFlight
    {
        int readId;
        int remaining; // dispatchers that have not finished the list
    };
    void ReadBufferReady();
    void ListDispatched(AllSignalsDispatchWorker* dispatcher);
    void CompleteList();

    AllSignalsDispatchThread* owner_;
    int batchSize_;
    std::vector<EncSignalInfo> signals_;
    AllSignalsListPool* lists_;
    SignalsPool* items_;
    std::vector<std::unique_ptr<AllSignalsDispatchWorker>> dispatchers_;
    QList<AllSignalsDispatchWorker*> active_;           // those with signals
    QHash<AllSignalsDispatchWorker*, qint64> finished_; // lists each has finished
    qint64 firstInFlight_ = 0;                          // number of the oldest list in flight
    QList<InFlight> inFlight_;
    bool tookList_ = false;
    bool flushRequested_ = false;
    QMetaObject::Connection published_;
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

    void RequestFlush() { worker_->RequestFlush(); }

signals:
    // On the stage's thread, once per list given back; last once the
    // pipeline has drained after a flush request.
    void AllSignalsDispatched(bool last);

private:
    std::unique_ptr<AllSignalsDispatchThreadWorker> worker_;
};
