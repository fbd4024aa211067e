#pragma once

#include "base/VelWorker.h"
#include "sdf/encoder/internal/EncValueStore.h"

#include <QList>
#include <QMetaObject>

#include <cstdint>
#include <memory>
#include <vector>

class AllSignalsList;
class AllSignalsListPool;
class EncPreparedBlocks;
class SamplesBuffer;
class SamplesBufferPool;

// Splits one sample buffer into one SignalList per signal, keeping only the
// rows where the signal's bits change.
class SplitSamples
{
public:
    SplitSamples();
    ~SplitSamples();

    void Setup(SamplesBuffer* buffer, int readId, AllSignalsList* list, int writeId);
    void Split();
    int ReadId() const { return readId_; }
    int WriteId() const { return writeId_; }

private:
    struct Extractor
    {
        uint32_t byteOffset;
        uint32_t shift;
        uint32_t widthBytes;
        uint32_t words;     // 64-bit words of compared bytes
        uint32_t wordBase;  // first of them in prev_ and mask_
        uint64_t valueMask; // one-word signals: the low width bits
        bool oneWord;       // compared bytes fit in one 64-bit load
        uint8_t topMask;
        int32_t column; // the row's 8-byte column holding all compared bytes, or -1
    };
    // The level-0 block and level-1 fold of one signal's changes in this
    // buffer, built while the records are written (EncPreparedBlocks).
    struct Prep
    {
        bool on;
        bool started;
        bool elided; // records are not written: the block holds them
        EncPreparedBlocks* blocks;
        uint32_t valueSize; // level-0 value bytes
        uint32_t foldedRecord;
        uint64_t base0;
        uint64_t last0; // sample of the block's last record
        uint32_t count0;
        uint32_t count1;
        // The fold value in progress: its sample, first, last and (one bit)
        // toggled or (bus) minimum and maximum.
        uint64_t cs, cf, cl, c2, c3;
        EncValueStore::Writer values;
    };
    void Prepare();
    void StartPrep(size_t i);
    void FinishPrep(size_t i);
    void SplitOneWordAny(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile);
    template <bool kStamped>
    void SplitOneWordFor(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile);
    template <bool kStamped>
    void SplitOneWord(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile);
    // The same for a signal whose changes are also encoded as a prepared
    // block; kWrite: the list keeps its records too.
    template <bool kBit, bool kWrite, bool kStamped>
    void SplitPrepared(size_t i, const uint32_t* changed, uint32_t nChanged, bool firstTile);

    SamplesBuffer* buffer_ = nullptr;
    int readId_ = -1;
    AllSignalsList* list_ = nullptr;
    int writeId_ = -1;
    const AllSignalsList* preparedFor_ = nullptr;
    std::vector<Extractor> ex_;
    std::vector<uint64_t> prev_;
    std::vector<uint64_t> mask_;
    std::vector<uint32_t> changed_;
    // One prepared signal's changes in a tile: sample numbers and values.
    std::vector<uint64_t> changeSamples_;
    std::vector<uint64_t> changeValues_;
    // Rows where an 8-byte column of the row changed (a subset of changed_),
    // for the columns that hold a whole signal: a signal is tested only on
    // rows where its own column changed, not on every row where anything did.
    std::vector<uint32_t> columns_;
    std::vector<uint64_t> columnMask_;
    std::vector<std::vector<uint32_t>> columnChanged_;
    std::vector<uint32_t> columnCount_;
    std::vector<int32_t> columnSlot_;            // column -> index in columns_, or -1
    std::vector<EncValueStore::Writer> writers_; // kept between buffers
    std::vector<Prep> prep_;
};

// The stage's thread ("SplitSamplesThread"): hands published buffers to idle
// splitters, encoder-depth threads of the stage's own ("SplitSamples"), one
// buffer each; the list pool publishes their lists in ring order. Its fields
// are its own thread's; the pool and the splitters reach it through posts.
class SplitSamplesThreadWorker : public VelWorker
{
public:
    SplitSamplesThreadWorker(SamplesBufferPool* samples, AllSignalsListPool* lists);
    ~SplitSamplesThreadWorker() override;

private:
    class Splitter;

    void ReadBufferReady();
    void SplitDone(Splitter* splitter);
    void StartSplit();

    SamplesBufferPool* samples_;
    AllSignalsListPool* lists_;
    std::vector<std::unique_ptr<Splitter>> splitters_;
    QList<Splitter*> idle_;
    int pending_ = 0;
    QMetaObject::Connection published_;
};

class SplitSamplesThread
{
public:
    SplitSamplesThread(SamplesBufferPool* samples, AllSignalsListPool* lists);
    ~SplitSamplesThread();

private:
    std::unique_ptr<SplitSamplesThreadWorker> worker_;
};
