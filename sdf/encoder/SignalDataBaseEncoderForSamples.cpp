#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"

#include "base/VelWorker.h"
#include "sdf/encoder/internal/AllSignalsDispatchThread.h"
#include "sdf/encoder/internal/AllSignalsListPool.h"
#include "sdf/encoder/internal/EncBlockSink.h"
#include "sdf/encoder/internal/EncSignalInfo.h"
#include "sdf/encoder/internal/SamplesBufferPool.h"
#include "sdf/encoder/internal/SignalsPool.h"
#include "sdf/encoder/internal/SplitSamplesThread.h"
#include "sdf/encoder/internal/StoreAndFoldThread.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfBlockRecord.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfWriter.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

// Hands the pipeline's blocks to the writer. The item threads only copy a
// block into a ring of bytes allocated once; one writer thread
// ("EncBlockWriterThread") appends them to the file in the order they were
// queued. Writing on the item threads made every fold chain wait for the
// file's lock and the write itself, which paced signals that change on every
// row. A signal's blocks are queued by one item thread at a time, so they
// reach the file in the order they were made. A block larger than the ring
// is written by its producer once everything queued before it is written.
// The signal lookup is built at open and only read afterwards.
class SignalDataBaseEncoderForSamples::WriterSink : public EncBlockSink, public VelWorker
{
public:
    // Room for the bursts of the store-and-fold stage: with half of it,
    // busy captures filled the ring within a run, the item threads queued
    // for room and the whole pipeline behind them stood still while the
    // writer worked the ring off (a quarter to a third of the throughput
    // lost in those runs).
    static constexpr size_t kRingBytes = size_t(64) << 20;

    WriterSink(SdfWriter* writer, const SampleSignalMap* map)
        : VelWorker(QStringLiteral("EncBlockWriterThread")), writer_(writer)
    {
        for (const auto& entry : *map)
            signals_.insert(entry.first, entry.second.get());
        ring_.reset(new uint8_t[kRingBytes]);
        Start();
    }
    ~WriterSink() override
    {
        Drain();
        Stop();
    }

    // Queues a copy of the block; the result is 0 unless the file already
    // failed (failures are counted and reported by Close).
    int AppendBlock(const EncBlock& b) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (b.size > kRingBytes / 2) {
            // Too large to queue: write it in turn, without a copy.
            VelWaitUntil(
                drained_, lock, [&] { return queue_.empty() && !writing_; }, "the encoder's writer to drain");
            writing_ = true;
            lock.unlock();
            Write(b, b.data);
            lock.lock();
            writing_ = false;
            drained_.notify_all();
            room_.notify_all();
            return failures_.load() == 0 ? 0 : -1;
        }
        size_t at = 0;
        VelWaitUntil(
            room_, lock, [&] { return Place(b.size, &at); }, "room in the encoder's block ring");
        Entry e;
        e.block = b;
        e.block.data = nullptr;
        e.offset = at;
        e.end = at + b.size;
        head_ = e.end;
        // Reserved; the copy runs outside the lock, the writer waits for it.
        e.ready = false;
        queue_.push_back(e);
        Entry* mine = &queue_.back();
        lock.unlock();
        std::memcpy(ring_.get() + at, b.data, b.size);
        lock.lock();
        mine->ready = true;
        lock.unlock();
        Open();
        return failures_.load() == 0 ? 0 : -1;
    }
    // Returns once every queued block has been handed to the writer.
    void Drain()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        VelWaitUntil(
            drained_, lock, [&] { return queue_.empty() && !writing_; }, "the encoder's writer to drain");
    }
    int Failures() const { return failures_.load(); }

private:
    struct Entry
    {
        EncBlock block;
        size_t offset = 0; // where the bytes lie in the ring
        size_t end = 0;
        bool ready = false; // its bytes are copied in
    };

    // Finds room for n bytes after the newest block, wrapping to the ring's
    // start when the end is too short; under the mutex. Queued blocks lie
    // from the oldest one's offset up to head_, around the ring's end or not.
    bool Place(size_t n, size_t* at)
    {
        if (queue_.empty()) {
            head_ = 0;
            *at = 0;
            return true;
        }
        const size_t tail = queue_.front().offset;
        if (head_ > tail) {
            if (kRingBytes - head_ >= n) {
                *at = head_;
                return true;
            }
            if (tail >= n) {
                *at = 0;
                return true;
            }
            return false;
        }
        if (tail - head_ >= n) {
            *at = head_;
            return true;
        }
        return false;
    }

protected:
    // One opening per block queued; writes whatever is ready, so later
    // openings may find nothing left.
    void Work() override
    {
        // Blocks that lie back to back in the ring go to the file in one
        // write, up to kMaxWrite bytes.
        constexpr size_t kMaxWrite = size_t(1024) << 10;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!queue_.empty() && queue_.front().ready) {
            size_t n = 0;
            const size_t start = queue_.front().offset;
            size_t end = start;
            for (const Entry& e : queue_) {
                if (!e.ready || e.offset != end || (n > 0 && e.end - start > kMaxWrite))
                    break;
                end = e.end;
                ++n;
            }
            records_.resize(n);
            for (size_t i = 0; i < n; ++i)
                records_[i] = Record(queue_[i].block, ring_.get() + queue_[i].offset);
            writing_ = true;
            lock.unlock();
            if (writer_->AppendBlocks(records_.data(), n, ring_.get() + start, end - start) != 0)
                failures_.fetch_add(1);
            lock.lock();
            writing_ = false;
            for (size_t i = 0; i < n; ++i)
                queue_.pop_front();
            room_.notify_all();
            if (queue_.empty())
                drained_.notify_all();
        }
    }

private:
    SdfBlockRecord Record(const EncBlock& b, const uint8_t* data) const
    {
        SdfBlockRecord r;
        r.data = data;
        r.size = b.size;
        r.signal = signals_.value(b.signalId);
        r.firstSample = b.firstSample;
        r.count = b.count;
        r.level = b.level;
        return r;
    }
    void Write(const EncBlock& b, const uint8_t* data)
    {
        SdfBlockRecord r = Record(b, data);
        if (writer_->AppendBlock(&r) != 0)
            failures_.fetch_add(1);
    }

    SdfWriter* writer_;
    QHash<uint32_t, const SampleSignal*> signals_;
    std::atomic<int> failures_{0};
    std::unique_ptr<uint8_t[]> ring_;
    std::mutex mutex_; // the queue, the ring's positions and the flags
    std::condition_variable room_;
    std::condition_variable drained_;
    std::deque<Entry> queue_;
    size_t head_ = 0; // where the newest block ends
    bool writing_ = false;
    std::vector<SdfBlockRecord> records_; // the writer thread's
};

SignalDataBaseEncoderForSamples::SignalDataBaseEncoderForSamples() = default;

SignalDataBaseEncoderForSamples::~SignalDataBaseEncoderForSamples()
{
    // Stages must not be torn down while buffers are in flight.
    if (samplesPool_ && !flushed_)
        Flush();
    Teardown();
}

int SignalDataBaseEncoderForSamples::Open(bool append)
{
    Teardown();
    flushed_ = false;
    openFailed_ = false;
    rowCount_ = 0;
    lastRow_.clear();

    layout_.clear();
    bool tableOk = signals_ != nullptr && rowWidth_ > 0 && rowWidth_ <= kMaxRowWidth;
    if (signals_) {
        for (const auto& entry : *signals_) {
            const SampleSignal& s = *entry.second;
            if (s.Width() == 0 || uint64_t(s.BitOffset()) + s.Width() > uint64_t(rowWidth_) * 8)
                tableOk = false;
            layout_.push_back(EncSignalInfo::Make(s.getId(), s.Width(), s.BitOffset()));
        }
    }
    if (!tableOk) {
        openFailed_ = true;
        return -1;
    }

    samplesPool_ = std::make_unique<SamplesBufferPool>(rowWidth_, kRowsPerBuffer, timestamped_);
    TakeBuffer(0);

    writer_ = std::make_unique<SdfWriter>();
    writer_->SetSignalMap(signals_);
    writer_->SetFileName(fileName_);
    writer_->SetInfo(info_);
    writer_->SetTimestampSource(timestamps_);
    const int rc = writer_->Open(append);
    sink_ = std::make_unique<WriterSink>(writer_.get(), signals_);

    listPool_ = std::make_unique<AllSignalsListPool>(layout_, 0);
    splitThread_ = std::make_unique<SplitSamplesThread>(samplesPool_.get(), listPool_.get());
    signalsPool_ = std::make_unique<SignalsPool>();
    dispatchThread_ =
        std::make_unique<AllSignalsDispatchThread>(layout_, listPool_.get(), signalsPool_.get());
    storeThread_ =
        std::make_unique<StoreAndFoldThread>(sink_.get(), int(layout_.size()), signalsPool_.get(), 0);
    QObject::connect(dispatchThread_.get(), &AllSignalsDispatchThread::AllSignalsDispatched,
                     storeThread_.get(), &StoreAndFoldThread::RunBatch, Qt::DirectConnection);
    if (rc != 0)
        openFailed_ = true;
    return rc == 0 ? 0 : -1;
}

bool SignalDataBaseEncoderForSamples::TakeBuffer(uint64_t firstSample)
{
    buffer_ = static_cast<SamplesBuffer*>(samplesPool_->AcquireWrite(&bufferId_));
    buffer_->firstSample = firstSample;
    buffer_->ResetCursors();
    buffer_->hasPreviousRow = !lastRow_.empty();
    if (buffer_->hasPreviousRow)
        std::memcpy(buffer_->previousRow, lastRow_.data(), buffer_->rowSize);
    return true;
}

void SignalDataBaseEncoderForSamples::PublishBuffer()
{
    // The next buffer starts after this buffer's last row.
    if (buffer_->writeCursor != buffer_->dataStart) {
        lastRow_.resize(buffer_->rowSize);
        std::memcpy(lastRow_.data(), buffer_->writeCursor - buffer_->rowSize, buffer_->rowSize);
    }
    samplesPool_->ReleaseWrite(bufferId_);
    buffer_ = nullptr;
    bufferId_ = -1;
}

int SignalDataBaseEncoderForSamples::AddSamples(const uint8_t* rows, uint64_t count)
{
    if (!buffer_ || timestamped_)
        return 0;
    const uint32_t rowSize = buffer_->rowSize;
    while (count > 0) {
        const uint64_t room = uint64_t(buffer_->dataEnd - buffer_->writeCursor) / rowSize;
        const uint64_t take = std::min(room, count);
        std::memcpy(buffer_->writeCursor, rows, size_t(take * rowSize));
        buffer_->writeCursor += take * rowSize;
        rows += take * rowSize;
        count -= take;
        rowCount_ += take;
        if (buffer_->writeCursor == buffer_->dataEnd) {
            PublishBuffer();
            TakeBuffer(rowCount_);
        }
    }
    return 0;
}

int SignalDataBaseEncoderForSamples::AddSamplesWithTimestamps(const uint8_t* rows,
                                                              const uint64_t* sampleNumbers, uint64_t count)
{
    if (!buffer_ || !timestamped_)
        return 0;
    for (uint64_t i = 0; i < count; ++i) {
        std::memcpy(buffer_->writeCursor, rows + i * rowWidth_, rowWidth_);
        std::memcpy(buffer_->writeCursor + rowWidth_, &sampleNumbers[i], 8);
        buffer_->writeCursor += buffer_->rowSize;
        if (buffer_->writeCursor == buffer_->dataEnd) {
            PublishBuffer();
            TakeBuffer(0);
        }
    }
    return 0;
}

int SignalDataBaseEncoderForSamples::Flush()
{
    if (!samplesPool_ || flushed_)
        return 0;
    flushed_ = true;
    if (buffer_)
        PublishBuffer();
    samplesPool_->WaitUnused();
    dispatchThread_->RequestFlush();
    listPool_->WaitUnused();
    signalsPool_->WaitIdle();
    storeThread_->Flush();
    sink_->Drain();
    return 0;
}

int SignalDataBaseEncoderForSamples::Close(const SdfCloseOptions& options)
{
    if (!writer_)
        return -1;
    if (!flushed_)
        Flush();
    const int rc = writer_->Close(options);
    if (rc != 0 || openFailed_ || sink_->Failures() != 0)
        return -1;
    return 0;
}

int SignalDataBaseEncoderForSamples::Finish(const SdfCloseOptions& options)
{
    const int rc = Close(options);
    Teardown();
    return rc;
}

void SignalDataBaseEncoderForSamples::Teardown()
{
    splitThread_.reset();
    samplesPool_.reset();
    buffer_ = nullptr;
    bufferId_ = -1;
    dispatchThread_.reset();
    listPool_.reset();
    storeThread_.reset();
    signalsPool_.reset();
    sink_.reset();
    writer_.reset();
}
