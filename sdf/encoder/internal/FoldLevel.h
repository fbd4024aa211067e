#pragma once

#include "sdf/encoder/internal/EncBlockSink.h"
#include "sdf/encoder/internal/EncPreparedBlocks.h"
#include "sdf/encoder/internal/LevelBlockEncoder.h"
#include "sdf/encoder/internal/SignalList.h"

#include <cstdint>
#include <memory>

// One folded level of one signal. Level L summarises the records of level
// L-1 over spans of 16^L samples and holds its fold values until a lower
// block has brought it to kBlockValues or more; then it writes them all as
// one block and folds them into level L+1, which it creates on first use.
class FoldLevel
{
public:
    static constexpr uint32_t kMaxLevel = 16;
    static constexpr uint32_t kBlockValues = 2048;

    FoldLevel(EncBlockSink* sink, SignalList* lower, uint32_t level);
    ~FoldLevel();
    FoldLevel(const FoldLevel&) = delete;
    FoldLevel& operator=(const FoldLevel&) = delete;

    // Folds the lower list's records and writes a block when enough values
    // have completed.
    void FoldAndMaybeWrite();
    // Writes what every level that has written a block before still holds.
    void FlushAll();
    // Level 1 over raw records: takes over the fold values that the split
    // stage made of a lower block starting at firstLower, when folding that
    // block here would give the same: this level holds no value in progress
    // and would not pass over firstLower. Then writes them as WriteBlock does.
    // False when the caller must fold.
    bool AdoptPrepared(const uint8_t* firstLower, EncPreparedBlocks& prepared);

    uint32_t Level() const { return level_; }
    uint64_t Span() const { return span_; }
    FoldLevel* Next() const { return next_.get(); }
    SignalList& Own() { return *own_; }

private:
    void Fold();
    void FoldWords(const uint8_t* from);
    template <bool Bit, bool Raw> void FoldWordsT(const uint8_t* from);
    void WriteBlock();
    void EncodeAndWrite();
    void FoldUp();
    void Start(const EncSignalValueBase& s);
    void FoldIn(const EncSignalValueBase& s);

    SignalList* lower_;
    uint32_t level_;
    uint64_t span_;
    std::unique_ptr<SignalList> own_;
    std::unique_ptr<LevelBlockEncoder> encoder_;
    EncBlockSink* sink_;
    uint32_t lastWrittenCount_ = 0;
    uint32_t folded_ = 0;
    bool rawLower_;
    std::unique_ptr<FoldLevel> next_;
    std::unique_ptr<EncSignalValueBase> lowerView_;
};
