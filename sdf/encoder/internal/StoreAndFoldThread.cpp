/*
 * Turns each signal's change records into blocks for a sink and feeds the same records to a fold
 * chain for the next level. Pool announcements are posted to the stage's own thread, which
 * acquires the items, places them in batches and hands each batch to an item thread. That thread
 * runs the signals and posts completion back, whereupon the stage starts deferred and pending
 * signals. Scheduling state belongs to the stage thread and carries no lock; a mutex guards only
 * the flag that a flushing caller waits on.
 */
#include "sdf/encoder/internal/StoreAndFoldThread.h"

#include "sdf/encoder/EncoderDepth.h"
#include "sdf/encoder/internal/AllSignalsDispatchThread.h"
#include "sdf/encoder/internal/EncStageHook.h"
#include "sdf/encoder/internal/FoldLevel.h"
#include "sdf/encoder/internal/LevelBlockEncoder.h"
#include "sdf/encoder/internal/SignalsPool.h"

#include <cstring>

// The encoder and the fold chain are both built on work_, so one set of records serves this
// level's block and the fold at level + 1.
StoreAndFold::StoreAndFold(EncBlockSink* sink, SignalsPool* items, SignalsPoolItem* item, uint32_t level)
    : sink_(sink), items_(items), item_(item), id_(qint32(item->Signal().id)), level_(level),
      work_(std::make_unique<SignalList>(item->Signal(), false)),
      encoder_(std::make_unique<LevelBlockEncoder>(work_.get(), level)),
      fold_(std::make_unique<FoldLevel>(sink, work_.get(), level + 1)),
      stash_(EncRecord::kHeaderSize + item->Signal().widthBytes)
{
    work_->Clear();
}

StoreAndFold::~StoreAndFold() = default;

// Folding comes after encoding and before the clear, because both work from work_. When the
// encoder counts no values, no block is sent and nothing is folded, but the encoder and list are
// still emptied for the next run.
void StoreAndFold::RunRecords()
{
    encoder_->EncodeValues();
    if (encoder_->Count() != 0) {
        EncBlock b;
        b.data = encoder_->Data();
        b.size = encoder_->Size();
        b.signalId = uint32_t(id_);
        b.firstSample = encoder_->FirstSample();
        b.count = encoder_->Count();
        b.level = uint8_t(level_);
        sink_->AppendBlock(b);
        fold_->FoldAndMaybeWrite();
    }
    encoder_->Reset();
    work_->Clear();
}

// Expects an empty store in work_: Run stashes the item's own records first, so the block's
// records never mix with them.
void StoreAndFold::TakeRecordsBack(const EncPreparedBlocks& p)
{
    EncValueStore& st = work_->Store();
    p.AppendRecords(st, false);
    EncRecord::SetHeader(st.Current(), 0);
    work_->SyncCurrent();
}

void StoreAndFold::RunBlock(EncPreparedBlocks& p)
{
    // The split left out the list's first record exactly when it repeats
    // what the previous block ended with; anything else and the records are
    // encoded as usual.
    const bool repeat = work_->HasLastValue() &&
                        std::memcmp(EncRecord::Planes(work_->LastValue().Record()),
                                    EncRecord::Planes(p.firstRecord), work_->Signal().widthBytes) == 0;
    // Without a last value, repeat is false: a first block that kept its first record is used as
    // it is, and one that skipped it goes through the records path.
    if (level_ != 0 || repeat != p.skipsFirst) {
        TakeRecordsBack(p);
        RunRecords();
        return;
    }
    EncBlock b;
    b.data = p.bytes0.Data();
    b.size = uint32_t(p.bytes0.Size());
    b.signalId = uint32_t(id_);
    b.firstSample = p.first0;
    b.count = p.count0;
    b.level = 0;
    sink_->AppendBlock(b);
    uint8_t first[16];
    p.FirstBlockRecord(first);
    // By now the level-0 block has gone to the sink, so this fallback rebuilds the records for the
    // fold alone and must not encode them again.
    if (!p.valid1 || !fold_->AdoptPrepared(first, p)) {
        // Level 1 folds the records themselves.
        TakeRecordsBack(p);
        fold_->FoldAndMaybeWrite();
        work_->Clear();
    }
    // The list's last value: the block's last record.
    work_->SetLastValue(p.lastRecord);
}

void StoreAndFold::Run()
{
    work_->Store().Swap(item_->Store());
    work_->Queued().swap(item_->Queued());
    work_->SyncCurrent();
    item_->SyncCurrent();
    // The release has to follow the swaps, since the item may be refilled from here on. It also
    // means this id can be announced again while its run is still encoding, which Place handles by
    // deferring.
    if (items_)
        items_->ReleaseRead(id_);
    SignalList::PreparedQueue& queued = work_->Queued();
    if (!queued.empty()) {
        // The item's prepared blocks come before its records.
        const bool haveRecords = work_->Store().Count() > 0;
        if (haveRecords) {
            // RunBlock may fill and clear work_ when it falls back to records, so the item's later
            // records wait in stash_ until the blocks are done.
            stash_.Swap(work_->Store());
            work_->Clear();
        }
        for (auto& b : queued) {
            RunBlock(*b);
            item_->PutSpare(std::move(b));
        }
        queued.clear();
        if (haveRecords) {
            work_->Store().Swap(stash_);
            work_->SyncCurrent();
        }
    }
    RunRecords();
    emit Done(id_);
}

void StoreAndFold::FlushAll()
{
    fold_->FlushAll();
}

StoreAndFoldThreadPoolItem::StoreAndFoldThreadPoolItem(StoreAndFoldThreadWorker* stage)
    : VelWorker(QStringLiteral("StoreAndFoldThreadPoolItem")), stage_(stage)
{
}

StoreAndFoldThreadPoolItem::~StoreAndFoldThreadPoolItem()
{
    // Ends the thread while this object is still whole, because Work uses its members.
    Stop();
}

void StoreAndFoldThreadPoolItem::Work()
{
    EncStageHook(EncStage::StoreAndFold);
    // Kept in a local because batch is reassigned for the next job. BatchDone must stay last: once
    // it posts, the stage may reuse both the batch and this thread.
    StoreAndFoldBatch* b = batch;
    for (StoreAndFold* s : b->items)
        s->Run();
    stage_->BatchDone(b);
}

// Batches of one signal: a signal that changes on every row paces the whole
// encoder through its own fold chain, and a batch of several such signals on
// one item thread would multiply that time. signalCount no longer sizes it.
StoreAndFoldThreadWorker::StoreAndFoldThreadWorker(EncBlockSink* sink, int /*signalCount*/,
                                                   SignalsPool* items, uint32_t level)
    : VelWorker(QStringLiteral("StoreAndFoldThreadWorker")), batchSize_(1), sink_(sink), items_(items),
      level_(level)
{
    // Batches and item threads are created in equal numbers and are taken and returned in pairs,
    // so an idle batch always has a free thread.
    const int depth = EncoderDepth();
    for (int i = 0; i < depth; ++i) {
        batches_.push_back(std::make_unique<StoreAndFoldBatch>());
        idleBatches_.append(batches_.back().get());
        threads_.push_back(std::make_unique<StoreAndFoldThreadPoolItem>(this));
        threads_.back()->Start();
        itemPool_.append(threads_.back().get());
    }
    // Emitted on a dispatcher's thread: only a post.
    published_ = QObject::connect(items_, &ObjectPoolIndexed::ReadBufferListReady, [this](QList<qint32> ids) {
        Post([this, ids] { ReadBufferListReady(ids); });
    });
}

StoreAndFoldThreadWorker::~StoreAndFoldThreadWorker()
{
    // Announcements are cut off first, then the stage and item threads end, and only then are the
    // StoreAndFold objects deleted, since the item threads run them.
    QObject::disconnect(published_);
    Stop();
    threads_.clear();
    qDeleteAll(folds_);
}

int StoreAndFoldThreadWorker::FreeRoom() const
{
    if (idleBatches_.isEmpty())
        return 0;
    // Only the first idle batch can be partly filled. With three idle batches of size 1 and an
    // empty first one, the room is 3 * 1 - 0 = 3.
    return idleBatches_.size() * batchSize_ - idleBatches_.first()->Level();
}

void StoreAndFoldThreadWorker::StartBatch(StoreAndFoldBatch* batch)
{
    idleBatches_.removeOne(batch);
    StoreAndFoldThreadPoolItem* item = itemPool_.takeFirst();
    runningBatches_.insert(batch, item);
    for (StoreAndFold* s : batch->items)
        runningIds_.insert(s->Id());
    // The batch must be set before Open lets the item thread run Work.
    item->batch = batch;
    item->Open();
}

void StoreAndFoldThreadWorker::Place(qint32 id, SignalsPoolItem* item, bool applyDoneWhenEmpty)
{
    StoreAndFold*& s = folds_[id];
    if (!s)
        s = new StoreAndFold(sink_, items_, item, level_);
    // A signal's StoreAndFold holds a single work list, so it cannot run on two threads. The item
    // is already acquired and is kept with the id until Done can place it.
    if (runningIds_.contains(id)) {
        deferred_.append(qMakePair(id, item));
        return;
    }
    StoreAndFoldBatch* b = idleBatches_.first();
    b->items.append(s);
    if (b->Level() == batchSize_ || (applyDoneWhenEmpty && doneWhenEmpty_ && pending_.size() < batchSize_))
        StartBatch(b);
}

void StoreAndFoldThreadWorker::RunStoreAndFold(int id)
{
    auto* item = static_cast<SignalsPoolItem*>(items_->AcquireRead(qint32(id)));
    Place(qint32(id), item, true);
}

void StoreAndFoldThreadWorker::RunStoreAndFold(QList<qint32> ids)
{
    // Only ids that fit are acquired; with two free places and three ids, two are placed and the
    // third stays unacquired in pending_.
    const int a = qMin(FreeRoom(), ids.size());
    const QList<PoolObjectIndexed*> objs = items_->AcquireRead(ids.mid(0, a));
    for (int i = 0; i < ids.size(); ++i) {
        if (i < a)
            Place(ids[i], static_cast<SignalsPoolItem*>(objs[i]), i == a - 1);
        else
            pending_.append(ids[i]);
    }
}

void StoreAndFoldThreadWorker::ReadBufferListReady(const QList<qint32>& ids)
{
    if (idleBatches_.isEmpty())
        pending_.append(ids);
    else
        RunStoreAndFold(ids);
}

void StoreAndFoldThreadWorker::RunBatch(bool last)
{
    Post([this, last] {
        doneWhenEmpty_ = last;
        if (!idleBatches_.isEmpty())
            StartBatch(idleBatches_.first());
    });
}

void StoreAndFoldThreadWorker::BatchDone(StoreAndFoldBatch* batch)
{
    Post([this, batch] { Done(batch); });
}

void StoreAndFoldThreadWorker::Done(StoreAndFoldBatch* batch)
{
    // Each item went back to the pool when its run took the records over.
    for (StoreAndFold* s : batch->items)
        runningIds_.remove(s->Id());
    itemPool_.append(runningBatches_.take(batch));
    batch->items.clear();
    idleBatches_.append(batch);
    // The finished ids were removed above, so their deferred items can now go. These precede
    // pending_ because they are already acquired. After takeAt the next entry slides into position
    // i, so i advances only past ids that are still running.
    for (int i = 0; i < deferred_.size() && !idleBatches_.isEmpty();) {
        if (runningIds_.contains(deferred_[i].first)) {
            ++i;
            continue;
        }
        const QPair<qint32, SignalsPoolItem*> d = deferred_.takeAt(i);
        Place(d.first, d.second, false);
    }
    if (!idleBatches_.isEmpty() && idleBatches_.first()->Level() > 0)
        StartBatch(idleBatches_.first());
    if (!pending_.isEmpty()) {
        const int n = qMin(FreeRoom(), pending_.size());
        const QList<qint32> take = pending_.mid(0, n);
        // Removed before the call, because placing reads the size of pending_ and ids that do not
        // fit are appended to it.
        pending_.erase(pending_.begin(), pending_.begin() + n);
        RunStoreAndFold(take);
        // Nothing else may come to start a partly filled batch: the dispatch
        // stage can be waiting to write to one of the items placed in it.
        if (!idleBatches_.isEmpty() && idleBatches_.first()->Level() > 0)
            StartBatch(idleBatches_.first());
    }
    FinishFlushWhenIdle();
}

void StoreAndFoldThreadWorker::Flush()
{
    {
        // Cleared before posting, so the wait below cannot be satisfied by an earlier flush or
        // erase the result of this one.
        std::lock_guard<std::mutex> lock(flushMutex_);
        flushDone_ = false;
    }
    Post([this] { StartFlush(); });
    std::unique_lock<std::mutex> lock(flushMutex_);
    VelWaitUntil(
        flushChanged_, lock, [this] { return flushDone_; }, "the store-and-fold stage to flush");
}

void StoreAndFoldThreadWorker::StartFlush()
{
    // Ids left over when the batches run out are started by Done as batches return.
    while (!pending_.isEmpty() && !idleBatches_.isEmpty())
        RunStoreAndFold(pending_.takeFirst());
    // A partly filled batch would otherwise wait for a kick that never comes.
    if (!idleBatches_.isEmpty() && idleBatches_.first()->Level() > 0)
        StartBatch(idleBatches_.first());
    flushing_ = true;
    FinishFlushWhenIdle();
}

// pending_ needs no test of its own: ids remain there only while some batch is running, and Done
// places them before calling this.
void StoreAndFoldThreadWorker::FinishFlushWhenIdle()
{
    // The batches still running end with Done, which comes back here.
    if (!flushing_ || !runningBatches_.isEmpty() || !deferred_.isEmpty())
        return;
    flushing_ = false;
    // With no batch running, no item thread is using the fold chains, so the stage thread can
    // flush them itself.
    for (StoreAndFold* s : folds_)
        s->FlushAll();
    std::lock_guard<std::mutex> lock(flushMutex_);
    flushDone_ = true;
    flushChanged_.notify_all();
}

StoreAndFoldThread::StoreAndFoldThread(EncBlockSink* sink, int signalCount, SignalsPool* items,
                                       uint32_t level)
    : worker_(std::make_unique<StoreAndFoldThreadWorker>(sink, signalCount, items, level))
{
    worker_->Start();
}

StoreAndFoldThread::~StoreAndFoldThread() = default;
