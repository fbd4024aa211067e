/*
 * Condenses the records of a lower list into records that each cover a limited span of samples,
 * and hands the encoded blocks to the sink. A full list is written by WriteBlock, which then lets
 * the next level, created on first use, fold that same list before it is cleared.
 */
#include "sdf/FoldLevel.h"

// Level 1 spans 16 samples and level 2 spans 256; from level 16 on the shift would reach 64 bits,
// which is undefined, so the span stays at 2^63.
FoldLevel::FoldLevel(EncBlockSink* sink, SignalList* lower, uint32_t level)
    : lower_(lower), level_(level), span_(level >= 16 ? uint64_t(1) << 63 : uint64_t(1) << (4 * level)),
      own_(std::make_unique<SignalList>(lower->Signal(), true)), sink_(sink), rawLower_(!lower->Folded())
{
    encoder_ = std::make_unique<LevelBlockEncoder>(own_.get(), level);
}

FoldLevel::~FoldLevel() = default;

void FoldLevel::Start(const EncSignalValueBase& s)
{
    if (rawLower_)
        own_->Current().StartFromRaw(s);
    else
        own_->Current().StartFromFolded(s);
}

void FoldLevel::FoldIn(const EncSignalValueBase& s)
{
    if (rawLower_)
        own_->Current().FoldRaw(s);
    else
        own_->Current().FoldFolded(s);
}

void FoldLevel::FoldAndMaybeWrite()
{
    if (level_ > kMaxLevel)
        return;
    Fold();
    if (own_->Store().Count() >= kBlockValues)
        WriteBlock();
}

void FoldLevel::Fold()
{
    lower_->Rewind();
    EncSignalValueBase& s = lower_->Current();
    EncSignalValueBase& cur = own_->Current();
    // The previous block already ended with this value, so the repeat is passed over.
    if (folded_ == 0 && s.IsValid() && own_->HasLastValue() && own_->LastValue().Equals(s))
        lower_->Advance();
    if (folded_ == 0 && s.IsValid()) {
        own_->Rewind();
        Start(s);
        folded_ = 1;
        lower_->Advance();
    }
    while (s.IsValid()) {
        // Compare by distance, so a span of 2^63 cannot overflow.
        if (s.Sample() - cur.Sample() < span_) {
            FoldIn(s);
            ++folded_;
        } else if (folded_ > 1) {
            own_->Advance();
            Start(s);
            folded_ = 1;
        } else if (!cur.Equals(s) || cur.Varies()) {
            own_->Advance();
            Start(s);
        }
        lower_->Advance();
    }
}

void FoldLevel::WriteBlock()
{
    own_->Advance();
    EncRecord::SetHeader(own_->Store().Current(), 0);
    if (encoder_->EncodeValues() > 0) {
        EncBlock b;
        b.data = encoder_->Data();
        b.size = encoder_->Size();
        b.signalId = own_->Signal().id;
        b.firstSample = encoder_->FirstSample();
        b.count = encoder_->Count();
        b.level = uint8_t(level_);
        sink_->AppendBlock(b);
        lastWrittenCount_ = b.count;
        // The next level reads own_, so this must come before the Clear below.
        FoldUp();
    }
    encoder_->Reset();
    own_->Clear();
    folded_ = 0;
}

void FoldLevel::FoldUp()
{
    if (level_ + 1 > kMaxLevel)
        return;
    if (!next_)
        next_ = std::make_unique<FoldLevel>(sink_, own_.get(), level_ + 1);
    next_->Fold();
    if (next_->own_->Store().Count() >= kBlockValues)
        next_->WriteBlock();
}

void FoldLevel::FlushAll()
{
    for (FoldLevel* l = this; l && l->level_ <= kMaxLevel; l = l->next_.get()) {
        if (l->lastWrittenCount_ != 0) {
            l->WriteBlock();
            l->lastWrittenCount_ = 0;
        }
    }
}
