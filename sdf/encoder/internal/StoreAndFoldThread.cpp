#include "sdf/encoder/internal/StoreAndFoldThread.h"

#include "sdf/encoder/EncoderDepth.h"
#include "sdf/encoder/internal/AllSignalsDispatchThread.h"
#include "sdf/encoder/internal/EncStageHook.h"
#include "sdf/encoder/internal/FoldLevel.h"
#include "sdf/encoder/internal/LevelBlockEncoder.h"
#include "sdf/encoder/internal/SignalsPool.h"
#include "sdf/encoder/internal/StageThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <cstring>

namespace {
struct MetaTypes
{
    MetaTypes()
    {
        qRegisterMetaType<StoreAndFoldBatch*>("StoreAndFoldBatch*");
        qRegisterMetaType<QList<qint32>>("QList<qint32>");
    }
};
} // namespace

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
    if (items_)
        items_->ReleaseRead(id_);
    SignalList::PreparedQueue& queued = work_->Queued();
    if (!queued.empty()) {
        // The item's prepared blocks come before its records.
        const bool haveRecords = work_->Store().Count() > 0;
        if (haveRecords) {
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

void StoreAndFoldThreadPoolItemWorker::Work()
{
    running = true;
    for (;;) {
        gate.acquire(1);
        if (stop)
            break;
        EncStageHook(EncStage::StoreAndFold);
        StoreAndFoldBatch* b = batch;
        for (StoreAndFold* s : b->items)
            s->Run();
        emit b->Done(b);
    }
    running = false;
}

StoreAndFoldThreadPoolItem::StoreAndFoldThreadPoolItem() : worker_(new StoreAndFoldThreadPoolItemWorker)
{
    thread_.setObjectName(QStringLiteral("StoreAndFoldThreadPoolItem"));
    worker_->moveToThread(&thread_);
    connect(this, &StoreAndFoldThreadPoolItem::StartWorker, worker_, &StoreAndFoldThreadPoolItemWorker::Work);
    thread_.start(QThread::InheritPriority);
    emit StartWorker();
}

StoreAndFoldThreadPoolItem::~StoreAndFoldThreadPoolItem()
{
    if (thread_.isRunning()) {
        worker_->stop = true;
        worker_->gate.release(1);
        while (worker_->running)
            StagePollSleep();
        worker_->stop = false;
        StopStageThread(thread_, 0);
    }
    delete worker_;
}

// Batches of one signal: a signal that changes on every row paces the whole
// encoder through its own fold chain, and a batch of several such signals on
// one item thread would multiply that time. signalCount no longer sizes it.
StoreAndFoldThreadWorker::StoreAndFoldThreadWorker(EncBlockSink* sink, int /*signalCount*/,
                                                   SignalsPool* items, uint32_t level)
    : batchSize_(1), sink_(sink), items_(items), level_(level)
{
    const int depth = EncoderDepth();
    for (int i = 0; i < depth; ++i) {
        auto* b = new StoreAndFoldBatch;
        connect(b, &StoreAndFoldBatch::Done, this, &StoreAndFoldThreadWorker::Done);
        idleBatches_.append(b);
        itemPool_.append(new StoreAndFoldThreadPoolItem);
    }
    for (StoreAndFoldThreadPoolItem* it : itemPool_) {
        while (!it->Worker()->running)
            StagePollSleep();
    }
}

StoreAndFoldThreadWorker::~StoreAndFoldThreadWorker()
{
    qDeleteAll(folds_);
    qDeleteAll(idleBatches_);
    qDeleteAll(runningBatches_.keys());
    qDeleteAll(itemPool_);
    qDeleteAll(runningBatches_.values());
}

int StoreAndFoldThreadWorker::FreeRoom() const
{
    if (idleBatches_.isEmpty())
        return 0;
    return idleBatches_.size() * batchSize_ - idleBatches_.first()->Level();
}

void StoreAndFoldThreadWorker::StartBatch(StoreAndFoldBatch* batch)
{
    idleBatches_.removeOne(batch);
    StoreAndFoldThreadPoolItem* item = itemPool_.takeFirst();
    runningBatches_.insert(batch, item);
    for (StoreAndFold* s : batch->items)
        runningIds_.insert(s->Id());
    item->Worker()->batch = batch;
    item->Worker()->gate.release(1);
}

void StoreAndFoldThreadWorker::Place(qint32 id, SignalsPoolItem* item, bool applyDoneWhenEmpty)
{
    StoreAndFold*& s = folds_[id];
    if (!s)
        s = new StoreAndFold(sink_, items_, item, level_);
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
    const int a = qMin(FreeRoom(), ids.size());
    const QList<PoolObjectIndexed*> objs = items_->AcquireRead(ids.mid(0, a));
    for (int i = 0; i < ids.size(); ++i) {
        if (i < a)
            Place(ids[i], static_cast<SignalsPoolItem*>(objs[i]), i == a - 1);
        else
            pending_.append(ids[i]);
    }
}

void StoreAndFoldThreadWorker::ReadBufferListReady(QList<qint32> ids)
{
    if (idleBatches_.isEmpty())
        pending_.append(ids);
    else
        RunStoreAndFold(ids);
}

void StoreAndFoldThreadWorker::ReadBufferReady(int id)
{
    if (idleBatches_.isEmpty())
        pending_.append(qint32(id));
    else
        RunStoreAndFold(id);
}

void StoreAndFoldThreadWorker::RunBatch(bool last)
{
    doneWhenEmpty_ = last;
    if (!idleBatches_.isEmpty())
        StartBatch(idleBatches_.first());
}

void StoreAndFoldThreadWorker::Done(StoreAndFoldBatch* batch)
{
    // Each item went back to the pool when its run took the records over.
    for (StoreAndFold* s : batch->items)
        runningIds_.remove(s->Id());
    itemPool_.append(runningBatches_.take(batch));
    batch->items.clear();
    idleBatches_.append(batch);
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
        pending_.erase(pending_.begin(), pending_.begin() + n);
        RunStoreAndFold(take);
        // Nothing else may come to start a partly filled batch: the dispatch
        // stage can be waiting to write to one of the items placed in it.
        if (!idleBatches_.isEmpty() && idleBatches_.first()->Level() > 0)
            StartBatch(idleBatches_.first());
    }
}

void StoreAndFoldThreadWorker::Flush()
{
    while (!pending_.isEmpty() && !idleBatches_.isEmpty())
        RunStoreAndFold(pending_.takeFirst());
    // A partly filled batch would otherwise wait for a kick that never comes.
    if (!idleBatches_.isEmpty() && idleBatches_.first()->Level() > 0)
        StartBatch(idleBatches_.first());
    while (!runningBatches_.isEmpty() || !deferred_.isEmpty()) {
        QCoreApplication::sendPostedEvents(this);
        if (QAbstractEventDispatcher* d = QThread::currentThread()->eventDispatcher())
            d->processEvents(QEventLoop::ExcludeUserInputEvents);
        StagePollSleep();
    }
    for (StoreAndFold* s : folds_)
        s->FlushAll();
    emit FlushDone();
}

StoreAndFoldThread::StoreAndFoldThread(EncBlockSink* sink, int signalCount, SignalsPool* items,
                                       uint32_t level)
    : worker_(new StoreAndFoldThreadWorker(sink, signalCount, items, level))
{
    static MetaTypes registered;
    thread_.setObjectName(QStringLiteral("StoreAndFoldThreadWorker"));
    worker_->moveToThread(&thread_);
    connect(items, &ObjectPoolIndexed::ReadBufferReady, worker_, &StoreAndFoldThreadWorker::ReadBufferReady);
    connect(items, &ObjectPoolIndexed::ReadBufferListReady, worker_,
            &StoreAndFoldThreadWorker::ReadBufferListReady);
    connect(this, &StoreAndFoldThread::StartFlush, worker_, &StoreAndFoldThreadWorker::Flush);
    connect(
        worker_, &StoreAndFoldThreadWorker::FlushDone, this, [this] { flushDone_.release(1); },
        Qt::DirectConnection);
    connect(this, &StoreAndFoldThread::RunBatchReq, worker_, &StoreAndFoldThreadWorker::RunBatch);
    thread_.start(QThread::InheritPriority);
}

StoreAndFoldThread::~StoreAndFoldThread()
{
    StopStageThread(thread_, 0);
    delete worker_;
}

void StoreAndFoldThread::Flush()
{
    emit StartFlush();
    flushDone_.acquire(1);
}
