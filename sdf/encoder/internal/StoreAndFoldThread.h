#pragma once

#include "sdf/encoder/internal/EncBlockSink.h"
#include "sdf/encoder/internal/EncValueStore.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSemaphore>
#include <QSet>
#include <QThread>

#include <atomic>
#include <memory>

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

class StoreAndFoldBatch : public QObject
{
    Q_OBJECT
public:
    QList<StoreAndFold*> items; // not owned
    int Level() const { return items.size(); }

signals:
    void Done(StoreAndFoldBatch* batch);
};

class StoreAndFoldThreadPoolItemWorker : public QObject
{
    Q_OBJECT
public:
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    QSemaphore gate{0};
    StoreAndFoldBatch* batch = nullptr; // set before the gate opens

public slots:
    void Work();
};

// One item thread that runs batches.
class StoreAndFoldThreadPoolItem : public QObject
{
    Q_OBJECT
public:
    StoreAndFoldThreadPoolItem();
    ~StoreAndFoldThreadPoolItem() override;
    StoreAndFoldThreadPoolItemWorker* Worker() const { return worker_; }

signals:
    void StartWorker();

private:
    StoreAndFoldThreadPoolItemWorker* worker_;
    QThread thread_;
};

class StoreAndFoldThreadWorker : public QObject
{
    Q_OBJECT
public:
    StoreAndFoldThreadWorker(EncBlockSink* sink, int signalCount, SignalsPool* items, uint32_t level);
    ~StoreAndFoldThreadWorker() override;

signals:
    void FlushDone();

public slots:
    void ReadBufferReady(int id);
    void ReadBufferListReady(QList<qint32> ids);
    void RunBatch(bool last);
    void RunStoreAndFold(int id);
    void RunStoreAndFold(QList<qint32> ids);
    void Done(StoreAndFoldBatch* batch);
    void Flush();

private:
    int FreeRoom() const;
    void StartBatch(StoreAndFoldBatch* batch);
    void Place(qint32 id, SignalsPoolItem* item, bool applyDoneWhenEmpty);

    int batchSize_;
    EncBlockSink* sink_;
    SignalsPool* items_;
    uint32_t level_;
    QHash<qint32, StoreAndFold*> folds_;
    QList<StoreAndFoldThreadPoolItem*> itemPool_;
    QList<StoreAndFoldBatch*> idleBatches_;
    QHash<StoreAndFoldBatch*, StoreAndFoldThreadPoolItem*> runningBatches_;
    QList<qint32> pending_;
    bool doneWhenEmpty_ = false;
    // Signals whose fold chain is running, and items acquired for read that
    // wait for their own signal's chain: one signal is never folded on two
    // item threads at once, and its items are folded in publication order.
    QSet<qint32> runningIds_;
    QList<QPair<qint32, SignalsPoolItem*>> deferred_;
};

class StoreAndFoldThread : public QObject
{
    Q_OBJECT
public:
    StoreAndFoldThread(EncBlockSink* sink, int signalCount, SignalsPool* items, uint32_t level);
    ~StoreAndFoldThread() override;

    // Runs everything still waiting and has every fold chain write what it
    // holds; returns when the stage has done so.
    void Flush();

signals:
    void StartFlush();
    void RunBatchReq(bool last);

public slots:
    void RunBatch(bool last) { emit RunBatchReq(last); }

private:
    StoreAndFoldThreadWorker* worker_;
    QThread thread_;
    QSemaphore flushDone_{0};
};
