#include "sdf/encoder/internal/AllSignalsDispatchThread.h"

#include "sdf/encoder/EncoderDepth.h"
#include "sdf/encoder/internal/AllSignalsList.h"
#include "sdf/encoder/internal/AllSignalsListPool.h"
#include "sdf/encoder/internal/EncPreparedBlocks.h"
#include "sdf/encoder/internal/EncStageHook.h"
#include "sdf/encoder/internal/SignalsPool.h"
#include "sdf/encoder/internal/StageThread.h"

#include <cstring>

namespace {
struct MetaTypes
{
    MetaTypes()
    {
        qRegisterMetaType<AllSignalsDispatch*>("AllSignalsDispatch*");
        qRegisterMetaType<QThread*>("QThread*");
    }
};
} // namespace

void AllSignalsDispatchWorker::AddBlock(std::unique_ptr<EncPreparedBlocks> b, SignalsPoolItem& dst)
{
    if (dst.Store().Count() == 0) {
        // The split encoded this buffer's changes as a block of their own:
        // the item queues it, to be written as it is.
        dst.SetPreviousRecord(b->lastRecord);
        dst.Queued().push_back(std::move(b));
        return;
    }
    // The item holds records of earlier buffers: this buffer's records join
    // them, given back from the block.
    const uint8_t* prev = dst.PreviousRecord();
    const bool drop = prev && std::memcmp(EncRecord::Planes(prev), EncRecord::Planes(b->firstRecord),
                                          dst.Signal().widthBytes) == 0;
    b->AppendRecords(dst.Store(), drop);
    if (dst.Store().Count() > 0)
        dst.SetPreviousRecord(dst.Store().LastAppended());
    EncRecord::SetHeader(dst.Store().Current(), 0);
    dst.SyncCurrent();
    dst.PutSpare(std::move(b));
}

void AllSignalsDispatchWorker::CopySignal(SignalList& src, SignalsPoolItem& dst)
{
    // The split stage leaves its store's count at the number of records.
    const uint32_t n = src.Store().Count();
    if (src.HasPreparedBlock()) {
        std::unique_ptr<EncPreparedBlocks> b = src.TakePrepared();
        src.SetPrepared(dst.TakeSpare());
        AddBlock(std::move(b), dst);
        return;
    }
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

void AllSignalsDispatchWorker::Queue(AllSignalsList* list)
{
    {
        QMutexLocker lock(&mutex_);
        queue_.append(list);
    }
    gate.release(1);
}

QHash<qint32, SignalsPoolItem*> AllSignalsDispatchWorker::TakePartial()
{
    QMutexLocker lock(&mutex_);
    QHash<qint32, SignalsPoolItem*> p;
    p.swap(partial_);
    return p;
}

void AllSignalsDispatchWorker::Dispatcher()
{
    running = true;
    for (;;) {
        gate.acquire(1);
        if (stop)
            break;
        EncStageHook(EncStage::Dispatch);
        AllSignalsList* list = nullptr;
        {
            QMutexLocker lock(&mutex_);
            list = queue_.takeFirst();
        }
        DispatchList(list);
        emit Done(owner_);
    }
    running = false;
}

void AllSignalsDispatchWorker::AddSignal(int position, qint32 id, SignalsPoolItem* item)
{
    positions_.append(position);
    ids_.append(id);
    signalItems_.append(item);
    held_.emplace_back();
}

void AllSignalsDispatchWorker::DrainHeld(int i)
{
    auto& held = held_[size_t(i)];
    while (!held.empty()) {
        AddBlock(std::move(held.front()), *signalItems_[i]);
        held.pop_front();
    }
}

void AllSignalsDispatchWorker::DispatchList(AllSignalsList* list)
{
    QList<qint32> notFull, full;
    for (int i = 0; i < positions_.size(); ++i) {
        SignalList& src = *list->At(size_t(positions_[i]));
        const qint32 id = ids_[i];
        SignalsPoolItem* item = signalItems_[i];
        auto& held = held_[size_t(i)];
        if (!items_->TryAcquireWrite(id)) {
            if (src.HasPreparedBlock() && held.size() < kHoldBlocks) {
                // The item is published and not taken yet: keep the block
                // and give the list back.
                std::unique_ptr<EncPreparedBlocks> b = src.TakePrepared();
                src.SetPrepared(item->TakeSpare());
                held.push_back(std::move(b));
                continue;
            }
            items_->AcquireWrite({id});
        }
        DrainHeld(i);
        CopySignal(src, *item);
        // Published once it holds enough for a large block, else kept for the
        // next list.
        QMutexLocker lock(&mutex_);
        if (item->Store().Count() < AllSignalsDispatchThreadWorker::kPublishRecords &&
            item->Queued().size() < AllSignalsDispatchThreadWorker::kPublishBlocks) {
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
}

void AllSignalsDispatchWorker::PlaceHeld()
{
    for (int i = 0; i < int(held_.size()); ++i) {
        if (held_[size_t(i)].empty())
            continue;
        const qint32 id = ids_[i];
        items_->AcquireWrite({id});
        DrainHeld(i);
        items_->ReleaseWrite({id});
        QMutexLocker lock(&mutex_);
        partial_.insert(id, signalItems_[i]);
    }
}

AllSignalsDispatch::AllSignalsDispatch(int index, SignalsPool* items)
    : worker_(new AllSignalsDispatchWorker(this, items))
{
    setObjectName(QStringLiteral("AllSignalsDispatch %1").arg(index));
    thread_.setObjectName(QStringLiteral("AllSignalsDispatch"));
    worker_->moveToThread(&thread_);
    connect(this, &AllSignalsDispatch::StartWorker, worker_, &AllSignalsDispatchWorker::Dispatcher);
    connect(worker_, &AllSignalsDispatchWorker::Done, this, &AllSignalsDispatch::Done, Qt::DirectConnection);
    thread_.start(QThread::InheritPriority);
    emit StartWorker();
}

AllSignalsDispatch::~AllSignalsDispatch()
{
    Stop();
    delete worker_;
}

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
    qDeleteAll(dispatchers_);
}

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
        dispatchers_.append(d);
        connect(d, &AllSignalsDispatch::Done, this, &AllSignalsDispatchThreadWorker::DispatchDone);
    }
    // Batches of batchSize signals in table order, dealt to the dispatchers
    // in turn.
    for (int pos = 0; pos < int(signals_.size()); ++pos) {
        const qint32 id = qint32(signals_[size_t(pos)].id);
        dispatchers_[(pos / batchSize_) % depth]->Worker()->AddSignal(
            pos, id, static_cast<SignalsPoolItem*>(items_->Get(id)));
    }
    for (AllSignalsDispatch* d : dispatchers_) {
        if (d->Worker()->HasSignals()) {
            active_.append(d);
            finished_.insert(d, 0);
        }
        while (!d->Worker()->running)
            StagePollSleep();
    }
    connect(lists_, &ObjectPool::ReadBufferReady, this, &AllSignalsDispatchThreadWorker::ReadBufferReady);
    emit InitThreadDone();
}

void AllSignalsDispatchThreadWorker::DeinitThread(QThread* thread)
{
    qDeleteAll(dispatchers_);
    dispatchers_.clear();
    active_.clear();
    moveToThread(thread);
    emit DeinitThreadDone();
}

void AllSignalsDispatchThreadWorker::ReadBufferReady()
{
    int readId = -1;
    auto* list = static_cast<AllSignalsList*>(lists_->AcquireRead(&readId));
    tookList_ = true;
    inFlight_.append(InFlight{readId, int(active_.size())});
    if (active_.isEmpty()) {
        // No signals: nothing to hand out, the list is done at once.
        CompleteList();
        return;
    }
    for (AllSignalsDispatch* d : active_)
        d->Worker()->Queue(list);
}

void AllSignalsDispatchThreadWorker::DispatchDone(AllSignalsDispatch* d)
{
    // Each dispatcher finishes its lists in the order it got them.
    const qint64 n = finished_[d]++;
    --inFlight_[int(n - firstInFlight_)].remaining;
    while (!inFlight_.isEmpty() && inFlight_.first().remaining == 0)
        CompleteList();
}

void AllSignalsDispatchThreadWorker::CompleteList()
{
    lists_->ReleaseRead(inFlight_.takeFirst().readId);
    ++firstInFlight_;
    // No list is being split, published or dispatched: the items kept for
    // more records are published now.
    if (lists_->getBuffersUsed() == 0) {
        QList<qint32> ids;
        for (AllSignalsDispatch* d : active_) {
            d->Worker()->PlaceHeld();
            const QHash<qint32, SignalsPoolItem*> p = d->Worker()->TakePartial();
            for (auto it = p.begin(); it != p.end(); ++it)
                ids.append(it.key());
        }
        if (!ids.isEmpty())
            items_->PublishRemaining(ids);
    }
    emit AllSignalsDispatched(inFlight_.isEmpty() && flushRequested_);
}

void AllSignalsDispatchThreadWorker::RequestFlush()
{
    if (tookList_ && inFlight_.isEmpty())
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
    connect(worker_, &AllSignalsDispatchThreadWorker::AllSignalsDispatched, this,
            &AllSignalsDispatchThread::AllSignalsDispatched, Qt::DirectConnection);
    thread_.start(QThread::InheritPriority);
    emit InitThread();
    initDone_.acquire(1);
}

AllSignalsDispatchThread::~AllSignalsDispatchThread()
{
    emit DeinitThread(QThread::currentThread());
    deinitDone_.acquire(1);
    StopStageThread(thread_, 0);
    delete worker_;
}
