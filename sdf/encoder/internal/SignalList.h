#pragma once

#include "sdf/encoder/internal/EncPreparedBlocks.h"
#include "sdf/encoder/internal/EncSignalInfo.h"
#include "sdf/encoder/internal/EncSignalValueBase.h"
#include "sdf/encoder/internal/EncValueStore.h"

#include <memory>
#include <mutex>
#include <vector>

// One signal's value records inside the encoder, in raw form (one plane) or
// folded form (three planes for one bit, four for a bus). Used by one thread
// at a time; the pools hand a list to exactly one stage.
class SignalList
{
public:
    SignalList(const EncSignalInfo& signal, bool folded);
    virtual ~SignalList();

    const EncSignalInfo& Signal() const { return signal_; }
    bool Folded() const { return folded_; }
    uint32_t PlaneCount() const { return planes_; }
    EncValueStore& Store() { return store_; }
    const EncValueStore& Store() const { return store_; }

    EncSignalValueBase& Current() { return *current_; }
    // The record the last Advance completed; null after a rewind.
    uint8_t* PreviousRecord() const { return previous_; }
    void SetPreviousRecord(uint8_t* rec) { previous_ = rec; }

    // Cursor to the first record; the previous view goes to none.
    uint8_t* Rewind();
    // Completes the current record and moves to the next one.
    uint8_t* Advance();
    // Puts the current view back on the store's cursor after a bulk write.
    void SyncCurrent() { current_->SetRecord(store_.Current()); }
    // Rewinds and marks the first record invalid: the list holds nothing.
    void Clear();

    EncSignalValueBase& LastValue() { return *lastView_; }
    bool HasLastValue() const { return hasLast_; }
    void SetLastValue(const uint8_t* rec);
    void ClearLastValue() { hasLast_ = false; }

    // A new view of the list's kind, not positioned on any record.
    std::unique_ptr<EncSignalValueBase> MakeView() const;

    // Blocks the split stage prepared from this list's records (raw lists
    // only), created on first use.
    EncPreparedBlocks& Prepared();
    bool HasPreparedBlock() const { return prepared_ && prepared_->valid0; }
    std::unique_ptr<EncPreparedBlocks> TakePrepared() { return std::move(prepared_); }
    void SetPrepared(std::unique_ptr<EncPreparedBlocks> p) { prepared_ = std::move(p); }
    void ResetPrepared()
    {
        if (prepared_)
            prepared_->Reset();
    }

    // An item's prepared blocks, in sample order; they come before the
    // item's records.
    using PreparedQueue = std::vector<std::unique_ptr<EncPreparedBlocks>>;
    PreparedQueue& Queued() { return queued_; }
    // Used block objects kept for reuse; the dispatch and the store-and-fold
    // stages reach them from their threads, hence the lock.
    std::unique_ptr<EncPreparedBlocks> TakeSpare();
    void PutSpare(std::unique_ptr<EncPreparedBlocks> p);

private:
    EncSignalInfo signal_;
    bool folded_;
    uint32_t planes_;
    EncValueStore store_;
    std::unique_ptr<EncSignalValueBase> current_;
    uint8_t* previous_ = nullptr;
    EncValueStore lastStore_;
    std::unique_ptr<EncSignalValueBase> lastView_;
    bool hasLast_ = false;
    std::unique_ptr<EncPreparedBlocks> prepared_;
    PreparedQueue queued_;
    std::mutex spareMutex_;
    PreparedQueue spares_;
};
