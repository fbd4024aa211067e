/*
 * Moves the records of each split list into the signals' pool items, several batches at a time.
 * The stage's thread takes a list, fills idle dispatchers with batches and opens their gates; each
 * dispatcher acquires its items, copies, and reports Done back to the stage's thread, which
 * releases or publishes the items and hands out more. One list is worked on at a time and the next
 * starts when every dispatcher is back, which keeps each signal's records in list order. A batch's
 * fields belong to the stage's thread until the gate opens and again once Done arrives.
 */
#include "sdf/AllSignalsDispatchThread.h"

#include "sdf/AllSignalsList.h"
#include "sdf/AllSignalsListPool.h"
#include "sdf/EncStageHook.h"
#include "sdf/EncoderDepth.h"
#include "sdf/SignalsPool.h"
#include "sdf/StageThread.h"

#include <cstring>

namespace {
// Queued signals carry these pointers between threads, so Qt has to know the types by name before
// the first one is sent.
struct MetaTypes
{
    MetaTypes()
    {
        qRegisterMetaType<AllSignalsDispatch*>("AllSignalsDispatch*");
        qRegisterMetaType<QThread*>("QThread*");
    }
};
} // namespace

// Takes one of three ways: a prepared block goes whole to an item with an empty store, is unpacked
// into an item that already has records, or, without a block, the records are copied.
void AllSignalsDispatchWorker::CopySignal(SignalList& src, SignalsPoolItem& dst)
{
    // The split stage leaves its store's count at the number of records.
    const uint32_t n = src.Store().Count();
    if (src.HasPreparedBlock()) {
        const EncPreparedBlocks& p = src.Prepared();
        if (dst.Store().Count() == 0) {
            // The split encoded this buffer's changes as a block of their
            // own: the item queues it, to be written as it is.
            std::unique_ptr<EncPreparedBlocks> b = src.TakePrepared();
            // The source gets the item's spare in exchange for the block it gave up. The block's
            // last record must be read before the move below empties b.
            src.SetPrepared(dst.TakeSpare());
            dst.SetPreviousRecord(b->lastRecord);
            dst.Queued().push_back(std::move(b));
            return;
        }
        // The item holds records of earlier buffers: this buffer's records
        // join them, given back from the block.
        const uint8_t* prev = dst.PreviousRecord();
        // Compares the value planes and leaves the record header out. Without a previous record
        // nothing is dropped.
        const bool drop = prev && std::memcmp(EncRecord::Planes(prev), EncRecord::Planes(p.firstRecord),
                                              src.Signal().widthBytes) == 0;
        p.AppendRecords(dst.Store(), drop);
        if (dst.Store().Count() > 0)
            dst.SetPreviousRecord(dst.Store().LastAppended());
        EncRecord::SetHeader(dst.Store().Current(), 0);
        dst.SyncCurrent();
        return;
    }
    // With 5 records of which the first repeats the item's last value, 4 are appended from index
    // 1. A single repeated record appends nothing, and the item's previous record stays as it was.
    uint32_t skip = 0;
    const uint8_t* prev = dst.PreviousRecord();
    if (n > 0 && prev &&
        std::memcmp(EncRecord::Planes(prev), EncRecord::Planes(src.Store().First()),
                    src.Signal().widthBytes) == 0)
        skip = 1;
    if (n > skip) {
        dst.Store().AppendFrom(src.Store(), n - skip, skip);
        dst.SetPreviousRecord(dst.Store().LastAppended());
    }
    EncRecord::SetHeader(dst.Store().Current(), 0);
    dst.SyncCurrent();
}

// Occupies its thread's event loop until stopped, so work reaches it through the gate and not
// through queued signals.
void AllSignalsDispatchWorker::Dispatcher()
{
    running = true;
    for (;;) {
        gate.acquire(1);
        // Read after each wake-up, because Stop uses the same gate as a batch does to wake the
        // loop.
        if (stop)
            break;
        EncStageHook(EncStage::Dispatch);
        destinations.clear();
        for (PoolObjectIndexed* o : items_->AcquireWrite(ids))
            destinations.append(static_cast<SignalsPoolItem*>(o));
        // Sources and items are paired by position, so the pool has to return the items in the
        // order of ids.
        for (int i = 0; i < sources.size(); ++i)
            CopySignal(*sources[i], *destinations[i]);
        // The last touch of this batch: once Done is out, the stage's thread may clear the lists
        // and refill them.
        emit Done(owner_);
    }
    running = false;
}

AllSignalsDispatch::AllSignalsDispatch(int index, SignalsPool* items)
    : worker_(new AllSignalsDispatchWorker(this, items))
{
    setObjectName(QStringLiteral("AllSignalsDispatch %1").arg(index));
    thread_.setObjectName(QStringLiteral("AllSignalsDispatch"));
    worker_->moveToThread(&thread_);
    connect(this, &AllSignalsDispatch::StartWorker, worker_, &AllSignalsDispatchWorker::Dispatcher);
    // Relayed directly on the dispatcher's thread; the hop to the stage's thread happens once, at
    // the stage's own connection.
    connect(worker_, &AllSignalsDispatchWorker::Done, this, &AllSignalsDispatch::Done, Qt::DirectConnection);
    thread_.start(QThread::InheritPriority);
    emit StartWorker();
}

AllSignalsDispatch::~AllSignalsDispatch()
{
    Stop();
    delete worker_;
}

// The flag is set before the gate opens, or the loop would take the wake-up for a batch. The
// thread can be ended only after the loop has returned, hence the wait on running. A second call
// finds the thread stopped and returns.
void AllSignalsDispatch::Stop()
{
    if (!thread_.isRunning())
        return;
    worker_->stop = true;
    worker_->gate.release(1);
    while (worker_->running)
        StagePollSleep();
    worker_->stop = false;
    StopStageThread(thread_, 0);
}

// Spreads the signals over the threads within 1 to 64 per batch: 1000 signals on 16 threads give
// 62, 5000 give 312 and so 64, and 10 give 0 and so 1.
int AllSignalsDispatchThreadWorker::BatchSize(int signalCount, int idealThreads)
{
    const int q = idealThreads > 0 ? signalCount / idealThreads : signalCount;
    return q < 1 ? 1 : (q > 64 ? 64 : q);
}

AllSignalsDispatchThreadWorker::AllSignalsDispatchThreadWorker(const std::vector<EncSignalInfo>& table,
                                                               AllSignalsListPool* lists, SignalsPool* items)
    : batchSize_(BatchSize(int(table.size()), QThread::idealThreadCount())), signals_(table), lists_(lists),
      items_(items)
{
}

AllSignalsDispatchThreadWorker::~AllSignalsDispatchThreadWorker()
{
    qDeleteAll(idle_);
    qDeleteAll(running_);
}

// Runs on the stage's thread, so the dispatchers created here belong to it and their Done arrives
// there. Items are registered before any dispatcher can ask for one.
void AllSignalsDispatchThreadWorker::InitThread()
{
    for (const EncSignalInfo& s : signals_) {
        auto* item = new SignalsPoolItem(s);
        item->Clear();
        items_->Register(qint32(s.id), item);
    }
    const int depth = EncoderDepth();
    for (int i = 0; i < depth; ++i) {
        auto* d = new AllSignalsDispatch(i, items_);
        idle_.append(d);
        connect(d, &AllSignalsDispatch::Done, this, &AllSignalsDispatchThreadWorker::DispatchDone);
    }
    for (AllSignalsDispatch* d : idle_) {
        while (!d->Worker()->running)
            StagePollSleep();
    }
    // Connected last, so that no list is taken before the items and dispatchers are ready.
    connect(lists_, &ObjectPool::ReadBufferReady, this, &AllSignalsDispatchThreadWorker::ReadBufferReady);
    emit InitThreadDone();
}

void AllSignalsDispatchThreadWorker::DeinitThread(QThread* thread)
{
    for (AllSignalsDispatch* d : idle_)
        delete d;
    idle_.clear();
    for (AllSignalsDispatch* d : running_)
        delete d;
    running_.clear();
    // An object can be moved away only from the thread it lives on, so this happens here, and the
    // front deletes the worker later from its own thread.
    moveToThread(thread);
    emit DeinitThreadDone();
}

// A list that arrives while another is being worked on is only counted; CompleteList takes one for
// each count.
void AllSignalsDispatchThreadWorker::ReadBufferReady()
{
    if (runningList_)
        pendingBuffers_.fetch_add(1);
    else
        TakeList();
}

void AllSignalsDispatchThreadWorker::TakeList()
{
    runningList_ = true;
    allDispatchedStarted_ = false;
    current_ = static_cast<AllSignalsList*>(lists_->AcquireRead(&readId_));
    src_ = current_->First();
    if (!src_) {
        // No signals: nothing to hand out, the list is done at once.
        allDispatchedStarted_ = true;
        CompleteList();
        return;
    }
    StartBatches();
}

// A batch closes when it is full or the list ends: 150 signals at 64 per batch give 64, 64 and 22.
// The loop can't leave a half-filled batch behind, since a dispatcher is used up only when a batch
// closes.
void AllSignalsDispatchThreadWorker::StartBatches()
{
    while (src_ && !idle_.isEmpty()) {
        batchIds_.append(qint32(src_->Signal().id));
        batchSources_.append(src_);
        src_ = current_->Next();
        if (!src_)
            allDispatchedStarted_ = true;
        if (batchIds_.size() == batchSize_ || allDispatchedStarted_) {
            AllSignalsDispatch* d = idle_.takeFirst();
            running_.append(d);
            AllSignalsDispatchWorker* w = d->Worker();
            w->sources = batchSources_;
            w->ids = batchIds_;
            d->ids = batchIds_;
            batchIds_.clear();
            batchSources_.clear();
            // Opened last, as the dispatcher may read its lists from this moment on.
            w->gate.release(1);
        }
    }
}

void AllSignalsDispatchThreadWorker::DispatchDone(AllSignalsDispatch* d)
{
    AllSignalsDispatchWorker* w = d->Worker();
    QList<qint32> notFull, full;
    for (int i = 0; i < d->ids.size(); ++i) {
        const qint32 id = d->ids[i];
        SignalsPoolItem* item = w->destinations[i];
        // An item below both limits goes back for more records and is remembered as partial: 65535
        // records and 3 blocks still wait, while 65536 records or 4 blocks are published.
        if (item->Store().Count() < kPublishRecords && item->Queued().size() < kPublishBlocks) {
            notFull.append(id);
            partial_.insert(id, item);
        } else {
            full.append(id);
            partial_.remove(id);
        }
    }
    if (!notFull.isEmpty())
        items_->ReleaseWrite(notFull);
    if (!full.isEmpty())
        items_->Publish(full);
    // Cleared before the dispatcher turns idle, because StartBatches below may refill it at once.
    w->sources.clear();
    w->ids.clear();
    w->destinations.clear();
    d->ids.clear();
    running_.removeOne(d);
    idle_.append(d);

    if (allDispatchedStarted_ && running_.isEmpty())
        CompleteList();
    else
        StartBatches();
}

void AllSignalsDispatchThreadWorker::CompleteList()
{
    // Released before the pool is asked, so that this list no longer counts as used. If none is
    // left, the partial items are published now, as no further list is there to fill them.
    lists_->ReleaseRead(readId_);
    if (lists_->getBuffersUsed() == 0 && !partial_.isEmpty()) {
        const QList<qint32> ids = partial_.keys();
        partial_.clear();
        items_->PublishRemaining(ids);
    }
    emit AllSignalsDispatched(pendingBuffers_.load() == 0 && flushRequested_);
    if (pendingBuffers_.load() > 0) {
        pendingBuffers_.fetch_sub(1);
        TakeList();
    } else {
        runningList_ = false;
    }
}

// Answers at once when the list is handed out and every dispatcher is back; otherwise CompleteList
// reports it as last when no buffer is pending.
void AllSignalsDispatchThreadWorker::RequestFlush()
{
    if (allDispatchedStarted_ && running_.isEmpty())
        emit AllSignalsDispatched(true);
    else
        flushRequested_ = true;
}

AllSignalsDispatchThread::AllSignalsDispatchThread(const std::vector<EncSignalInfo>& table,
                                                   AllSignalsListPool* lists, SignalsPool* items)
    : worker_(new AllSignalsDispatchThreadWorker(table, lists, items))
{
    static MetaTypes registered;
    thread_.setObjectName(QStringLiteral("AllSignalsDispatchThreadWorker"));
    worker_->moveToThread(&thread_);
    connect(this, &AllSignalsDispatchThread::InitThread, worker_,
            &AllSignalsDispatchThreadWorker::InitThread);
    connect(
        worker_, &AllSignalsDispatchThreadWorker::InitThreadDone, this, [this] { initDone_.release(1); },
        Qt::DirectConnection);
    connect(this, &AllSignalsDispatchThread::DeinitThread, worker_,
            &AllSignalsDispatchThreadWorker::DeinitThread);
    connect(
        worker_, &AllSignalsDispatchThreadWorker::DeinitThreadDone, this, [this] { deinitDone_.release(1); },
        Qt::DirectConnection);
    connect(this, &AllSignalsDispatchThread::RequestFlushSignal, worker_,
            &AllSignalsDispatchThreadWorker::RequestFlush);
    // Direct, so the front's signal is emitted on the stage's thread.
    connect(worker_, &AllSignalsDispatchThreadWorker::AllSignalsDispatched, this,
            &AllSignalsDispatchThread::AllSignalsDispatched, Qt::DirectConnection);
    thread_.start(QThread::InheritPriority);
    emit InitThread();
    initDone_.acquire(1);
}

AllSignalsDispatchThread::~AllSignalsDispatchThread()
{
    // The worker is told to move to this thread, which makes it safe to delete once the stage's
    // thread has ended.
    emit DeinitThread(QThread::currentThread());
    deinitDone_.acquire(1);
    StopStageThread(thread_, 0);
    delete worker_;
}
