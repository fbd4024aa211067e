/*
 * Keeps a signal's records in a store and a view on the store's cursor; Rewind and Advance move
 * both together. A second store of one record holds the last value, which counts only while
 * hasLast_ is set. A record with a zero header ends the list, so clearing means putting one first.
 */
#include "sdf/encoder/internal/SignalList.h"

#include <cstring>

namespace {
uint32_t PlaneCountFor(const EncSignalInfo& s, bool folded)
{
    if (!folded)
        return 1;
    // With widthBytes 2, a folded bus record carries 4 * 2 = 8 value bytes after its header.
    return s.width == 1 ? 3 : 4;
}
} // namespace

SignalList::SignalList(const EncSignalInfo& signal, bool folded)
    : signal_(signal), folded_(folded), planes_(PlaneCountFor(signal, folded)),
      store_(EncRecord::kHeaderSize + planes_ * signal.widthBytes),
      lastStore_(EncRecord::kHeaderSize + planes_ * signal.widthBytes, 1)
{
    current_ = MakeView();
    lastView_ = MakeView();
    current_->SetRecord(store_.Rewind());
    EncRecord::SetHeader(store_.First(), 0);
    lastView_->SetRecord(lastStore_.First());
    EncRecord::SetHeader(lastStore_.First(), 0);
}

SignalList::~SignalList() = default;

std::unique_ptr<EncSignalValueBase> SignalList::MakeView() const
{
    if (!folded_)
        return std::make_unique<EncSignalValueRaw>(signal_.widthBytes);
    if (signal_.width == 1)
        return std::make_unique<EncSignalValueFoldedBit>();
    return std::make_unique<EncSignalValueFoldedBus>(signal_.widthBytes);
}

uint8_t* SignalList::Rewind()
{
    previous_ = nullptr;
    uint8_t* rec = store_.Rewind();
    current_->SetRecord(rec);
    return rec;
}

uint8_t* SignalList::Advance()
{
    // Taken before the store moves, since Current() then names the new record.
    previous_ = store_.Current();
    uint8_t* rec = store_.Advance();
    current_->SetRecord(rec);
    return rec;
}

void SignalList::Clear()
{
    EncRecord::SetHeader(Rewind(), 0);
}

void SignalList::SetLastValue(const uint8_t* rec)
{
    // The copy uses this list's record size, so rec must have the same form, raw or folded.
    std::memcpy(lastStore_.First(), rec, store_.RecordSize());
    hasLast_ = true;
}

EncPreparedBlocks& SignalList::Prepared()
{
    if (!prepared_) {
        // The blocks hold folded records although the list is raw, so planes_, which is 1 there,
        // would make them too small.
        const uint32_t foldedPlanes = signal_.width == 1 ? 3 : 4;
        prepared_ =
            std::make_unique<EncPreparedBlocks>(EncRecord::kHeaderSize + foldedPlanes * signal_.widthBytes);
    }
    return *prepared_;
}

std::unique_ptr<EncPreparedBlocks> SignalList::TakeSpare()
{
    std::lock_guard<std::mutex> lock(spareMutex_);
    if (spares_.empty())
        return nullptr;
    std::unique_ptr<EncPreparedBlocks> p = std::move(spares_.back());
    spares_.pop_back();
    return p;
}

void SignalList::PutSpare(std::unique_ptr<EncPreparedBlocks> p)
{
    // Reset outside the lock, so TakeSpare hands out emptied blocks and the lock is held only
    // briefly.
    p->Reset();
    std::lock_guard<std::mutex> lock(spareMutex_);
    spares_.push_back(std::move(p));
}
