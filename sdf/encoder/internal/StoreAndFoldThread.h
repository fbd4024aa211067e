#pragma once

#include "base/VelWorker.h"
#include "sdf/encoder/internal/EncBlockSink.h"
#include "sdf/encoder/internal/EncValueStore.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPair>
#include <QSet>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class EncPreparedBlocks;
class FoldLevel;
class SignalList;
class LevelBlockEncoder;
class SignalsPool;
class SignalsPoolItem;

// One signal's level-0 encoder and fold chain. Lives for the whole encoding;
// runs on whichever item thread its batch is given to.
class StoreAndFold : public QObject
{
    Q_OBJECT
public:
    // items: the pool the item is given back to; null when the caller owns
    // the item and refills it only between runs.
    StoreAndFold(EncBlockSink* sink, SignalsPool* items, SignalsPoolItem* item, uint32_t level);
    ~StoreAndFold() override;

    void Run();
    void FlushAll();
    qint32 Id() const { return id_; }

private:
    // Encodes and folds the records of the work list, which it empties.
    void RunRecords();
    // Writes a block the split stage prepared where it is what the records
    // would give, else encodes its records. The work list is empty.
    void RunBlock(EncPreparedBlocks& p);
    // Decodes a prepared block's records into the (empty) work list.
    void TakeRecordsBack(const EncPreparedBlocks& p);

public:
signals:
    void Done(int id);

private:
    EncBlockSink* sink_;
    SignalsPool* items_;
    SignalsPoolItem* item_;
    qint32 id_;
    uint32_t level_;
    // The records being encoded and folded. Run takes them over from the
    // pool item (exchanging stores, no copy) and gives the item back at once,
    // so the dispatch stage refills it while this signal is still folded.
    std::unique_ptr<SignalList> work_;
    std::unique_ptr<LevelBlockEncoder> encoder_;
    std::unique_ptr<FoldLevel> fold_;
    // Holds the item's records while its prepared blocks are written.
    EncValueStore stash_;
};

// Signals that one item thread runs in one go.
class StoreAndFoldBatch
{
public:
    QList<StoreAndFold*> items; // not owned
    int Level() const { return items.size(); }
};

class StoreAndFoldThreadWorker;

// One item thread ("StoreAndFoldThreadPoolItem"): runs the batch handed to it,
// one for each opening of its gate.
class StoreAndFoldThreadPoolItem : public VelWorker
{
public:
    explicit StoreAndFoldThreadPoolItem(StoreAndFoldThreadWorker* stage);
    ~StoreAndFoldThreadPoolItem() override;

    StoreAndFoldBatch* batch = nullptr; // set before the gate opens

protected:
    void Work() override;

private:
    StoreAndFoldThreadWorker* stage_;
};

// The stage's thread ("StoreAndFoldThreadWorker"): forms the batches, starts
// them on the item threads and takes them back. Its fields are its own
// thread's; the pool, the dispatch stage, the item threads and the front
// reach it through posts.
class StoreAndFoldThreadWorker : public VelWorker
{
public:
    StoreAndFoldThreadWorker(EncBlockSink* sink, int signalCount, SignalsPool* items, uint32_t level);
    ~StoreAndFoldThreadWorker() override;

    void RunBatch(bool last);
    // An item thread: it has run its batch.
    void BatchDone(StoreAndFoldBatch* batch);
    // Runs everything still waiting and has every fold chain write what it
    // holds; returns when that is done.
    void Flush();

private:
    void ReadBufferListReady(const QList<qint32>& ids);
    void RunStoreAndFold(int id);
    void RunStoreAndFold(QList<qint32> ids);
    void Done(StoreAndFoldBatch* batch);
    void StartFlush();
    // Ends a flush once no batch runs and nothing waits.
    void FinishFlushWhenIdle();
    int FreeRoom() const;
    void StartBatch(StoreAndFoldBatch* batch);
    void Place(qint32 id, SignalsPoolItem* item, bool applyDoneWhenEmpty);

    int batchSize_;
    EncBlockSink* sink_;
    SignalsPool* items_;
    uint32_t level_;
    QHash<qint32, StoreAndFold*> folds_;
    std::vector<std::unique_ptr<StoreAndFoldBatch>> batches_;
    std::vector<std::unique_ptr<StoreAndFoldThreadPoolItem>> threads_;
    QList<StoreAndFoldThreadPoolItem*> itemPool_; // idle item threads
    QList<StoreAndFoldBatch*> idleBatches_;
    QHash<StoreAndFoldBatch*, StoreAndFoldThreadPoolItem*> runningBatches_;
    QList<qint32> pending_;
    bool doneWhenEmpty_ = false;
    // Signals whose fold chain is running, and items acquired for read that
    // wait for their own signal's chain: one signal is never folded on two
    // item threads at once, and its items are folded in publication order.
    QSet<qint32> runningIds_;
    QList<QPair<qint32, SignalsPoolItem*>> deferred_;
    bool flushing_ = false;
    QMetaObject::Connection published_;

    // The flush's end, for the front's thread.
    std::mutex flushMutex_; // flushDone_
    std::condition_variable flushChanged_;
    bool flushDone_ = false;
};

class StoreAndFoldThread : public QObject
{
    Q_OBJECT
public:
    StoreAndFoldThread(EncBlockSink* sink, int signalCount, SignalsPool* items, uint32_t level);
    ~StoreAndFoldThread() override;

    // Runs everything still waiting and has every fold chain write what it
    // holds; returns when the stage has done so.
    void Flush() { worker_->Flush(); }

public slots:
    // The dispatch stage's thread, once per list it has finished.
    void RunBatch(bool last) { worker_->RunBatch(last); }

private:
    std::unique_ptr<StoreAndFoldThreadWorker> worker_;
};
