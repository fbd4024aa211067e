#include "sdf/encoder/internal/AllSignalsDispatchThread.h"

#include "sdf/encoder/EncoderDepth.h"
#include "sdf/encoder/internal/AllSignalsList.h"
#include "sdf/encoder/internal/AllSignalsListPool.h"
#include "sdf/encoder/internal/EncPreparedBlocks.h"
#include "sdf/encoder/internal/EncStageHook.h"
#include "sdf/encoder/internal/SignalsPool.h"

#include <QThread>

#include <cstring>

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

AllSignalsDispatchWorker::AllSignalsDispatchWorker(AllSignalsDispatchThreadWorker* stage, SignalsPool* items)
    : VelWorker(QStringLiteral("AllSignalsDispatch")), stage_(stage), items_(items)
{
}

AllSignalsDispatchWorker::~AllSignalsDispatchWorker()
{
    Stop();
}

void AllSignalsDispatchWorker::Queue(AllSignalsList* list)
{
    {
        QMutexLocker lock(&mutex_);
        queue_.append(list);
    }
    Open();
}

QHash<qint32, SignalsPoolItem*> AllSignalsDispatchWorker::TakePartial()
{
    QMutexLocker lock(&mutex_);
    QHash<qint32, SignalsPoolItem*> p;
    p.swap(partial_);
    return p;
}

void AllSignalsDispatchWorker::Work()
{
    EncStageHook(EncStage::Dispatch);
    AllSignalsList* list = nullptr;
    {
        QMutexLocker lock(&mutex_);
        list = queue_.takeFirst();
    }
    DispatchList(list);
    stage_->DispatchDone(this);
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

int AllSignalsDispatchThreadWorker::BatchSize(int signalCount, int idealThreads)
{
    const int q = idealThreads > 0 ? signalCount / idealThreads : signalCount;
    return q < 1 ? 1 : (q > 64 ? 64 : q);
}

AllSignalsDispatchThreadWorker::AllSignalsDispatchThreadWorker(AllSignalsDispatchThread* owner,
                                                               const std::vector<EncSignalInfo>& table,
                                                               AllSignalsListPool* lists, SignalsPool* items)
    : VelWorker(QStringLiteral("AllSignalsDispatchThreadWorker")), owner_(owner),
      batchSize_(BatchSize(int(table.size()), QThread::idealThreadCount())), signals_(table), lists_(lists),
      items_(items)
{
    for (const EncSignalInfo& s : signals_) {
        auto* item = new SignalsPoolItem(s);
        item->Clear();
        items_->Register(qint32(s.id), item);
    }
    const int depth = EncoderDepth();
    for (int i = 0; i < depth; ++i)
        dispatchers_.push_back(std::make_unique<AllSignalsDispatchWorker>(this, items_));
    // Batches of batchSize signals in table order, dealt to the dispatchers
    // in turn.
    for (int pos = 0; pos < int(signals_.size()); ++pos) {
        const qint32 id = qint32(signals_[size_t(pos)].id);
        dispatchers_[size_t((pos / batchSize_) % depth)]->AddSignal(
            pos, id, static_cast<SignalsPoolItem*>(items_->Get(id)));
    }
    for (const auto& d : dispatchers_) {
        if (d->HasSignals()) {
            active_.append(d.get());
            finished_.insert(d.get(), 0);
        }
        d->Start();
    }
    // Emitted by a splitter with the pool's lock held: only a post.
    published_ = QObject::connect(lists_, &ObjectPool::ReadBufferReady,
                                  [this] { Post([this] { ReadBufferReady(); }); });
}

AllSignalsDispatchThreadWorker::~AllSignalsDispatchThreadWorker()
{
    QObject::disconnect(published_);
    Stop();
    dispatchers_.clear();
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
    for (AllSignalsDispatchWorker* d : active_)
        d->Queue(list);
}

void AllSignalsDispatchThreadWorker::DispatchDone(AllSignalsDispatchWorker* d)
{
    Post([this, d] { ListDispatched(d); });
}

void AllSignalsDispatchThreadWorker::ListDispatched(AllSignalsDispatchWorker* d)
{
    // Each dispatcher finishes its lists in the order it got them.
    const qint64 n = finished_[d]++;
    --inFlight_[int(n - firstInFlight_)].remaining;
    while (!inFlight_.isEmpty() && inFlight_.first().remaining == 0)
        CompleteList();
}

void AllSignalsDispatchThreadWorker::CompleteList()
{
    const int readId = inFlight_.takeFirst().readId;
    ++firstInFlight_;
    // No other list is being split, published or dispatched: the items kept
    // for more records are published now. Before this list goes back: a flush
    // waits for the lists to drain, then for the items to be written, and a
    // block kept while its item waited to be taken would in between be in
    // neither, so the file would be closed without it.
    if (lists_->getBuffersUsed() == 1) {
        EncStageHook(EncStage::PublishKept);
        QList<qint32> ids;
        for (AllSignalsDispatchWorker* d : active_) {
            d->PlaceHeld();
            const QHash<qint32, SignalsPoolItem*> p = d->TakePartial();
            for (auto it = p.begin(); it != p.end(); ++it)
                ids.append(it.key());
        }
        if (!ids.isEmpty())
            items_->PublishRemaining(ids);
    }
    lists_->ReleaseRead(readId);
    emit owner_->AllSignalsDispatched(inFlight_.isEmpty() && flushRequested_);
}

void AllSignalsDispatchThreadWorker::RequestFlush()
{
    Post([this] {
        if (tookList_ && inFlight_.isEmpty())
            emit owner_->AllSignalsDispatched(true);
        else
            flushRequested_ = true;
    });
}

AllSignalsDispatchThread::AllSignalsDispatchThread(const std::vector<EncSignalInfo>& table,
                                                   AllSignalsListPool* lists, SignalsPool* items)
    : worker_(std::make_unique<AllSignalsDispatchThreadWorker>(this, table, lists, items))
{
    worker_->Start();
}

AllSignalsDispatchThread::~AllSignalsDispatchThread() = default;
