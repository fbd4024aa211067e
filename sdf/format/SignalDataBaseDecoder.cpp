/*
 * Answers point and sweep queries on a signal's stored values by decoding blocks on demand into
 * fixed-size records that can be bisected. Select makes a signal and level current; ValueAt then
 * loads the block the block table points to and positions on a record, and Next moves on from
 * there. The position is kept per signal and level, so work on another signal does not disturb it.
 * Load is the one way into the cache, and it may evict older blocks before it decodes a new one.
 * Stream bypasses the cache and shares only the read-failure flag.
 */
#include "sdf/format/SignalDataBaseDecoder.h"

#include "sdf/format/FileReader.h"
#include "sdf/format/SdfFile.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SignalValue.h"
#include "sdf/format/VarInt.h"
#include "sdf/format/internal/BlockDecoder.h"
#include "sdf/format/internal/FileWindow.h"
#include "sdf/format/internal/SignalValueStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace {
// Ages blocks across every decoder of the process: eviction drops the oldest.
std::atomic<uint64_t> g_loadTick{0};
} // namespace

// One data block decoded into fixed-size records: the absolute 64-bit sample
// number followed by the encoded value.
struct SignalDataBaseDecoder::DecodedBlock
{
    BlockEntry entry;
    // Place of the entry in the signal's block list; a sweep needs it to find the block that
    // follows.
    int entryIndex = -1;
    // Set once when the block is decoded and not renewed by a cache hit, so eviction goes by load
    // order, not by last use.
    uint64_t tick = 0;
    uint64_t recordSize = 0;
    uint64_t records = 0;
    uint64_t cursor = 0;
    std::vector<uint8_t> buffer;

    // Records are packed, so sample numbers are read unaligned.
    const uint8_t* SampleBytes(uint64_t record) const { return buffer.data() + record * recordSize; }
    uint64_t SampleAt(uint64_t record) const
    {
        uint64_t sample;
        std::memcpy(&sample, SampleBytes(record), sizeof sample);
        return sample;
    }
    const uint8_t* ValueAt(uint64_t record) const { return buffer.data() + record * recordSize + 8; }
    uint64_t Size() const { return buffer.size(); }
};

// The decoded blocks of one signal at one level, by first sample.
struct SignalDataBaseDecoder::SignalBlockCache
{
    uint64_t key = 0;
    // Ordered by first sample so that ValueAt can find the block covering a sample with
    // upper_bound.
    std::map<uint64_t, std::unique_ptr<DecodedBlock>> blocks;
    DecodedBlock* current = nullptr;
    // The block table entry the sweep is at; Next goes on from here.
    int currentEntryIndex = -1;
};

struct SignalDataBaseDecoder::BlockCache
{
    std::unordered_map<uint64_t, std::unique_ptr<SignalBlockCache>> caches;
    SignalBlockCache* current = nullptr;
    bool locked = false;
    int loadCounter = 0;
    // Sum of Size() over all cached blocks; Load adds and Evict subtracts the same figure, so a
    // buffer must not change size once it is cached.
    uint64_t bytes = 0;
    int blockCount = 0;
};

SignalDataBaseDecoder::SignalDataBaseDecoder(QObject* parent)
    : LoggingQObject(parent), m_cache(std::make_unique<BlockCache>()),
      m_reader(new FileReader(&m_signals, &m_blocks, &m_info, this))
{
}

// Close deletes the value objects, which the hashes hold as plain pointers.
SignalDataBaseDecoder::~SignalDataBaseDecoder()
{
    Close();
}

// Also run by Open, so everything tied to the old file goes here. The value objects were built
// from definitions that m_signals owns and are therefore deleted before that table is cleared. The
// cache lock is left as it is.
void SignalDataBaseDecoder::Close()
{
    m_reader->Close();
    m_cache->caches.clear();
    m_cache->current = nullptr;
    m_cache->bytes = 0;
    m_cache->blockCount = 0;
    m_current = nullptr;
    m_streamReadFailed = false;
    qDeleteAll(m_rawValues);
    qDeleteAll(m_foldedBitValues);
    qDeleteAll(m_foldedBusValues);
    m_rawValues.clear();
    m_foldedBitValues.clear();
    m_foldedBusValues.clear();
    m_signals.Clear();
    m_blocks.Clear();
    m_request = ValueRequest();
}

int SignalDataBaseDecoder::Open(const SdfFile& file)
{
    Close();
    return m_reader->Open(file);
}

const SignalDefinition* SignalDataBaseDecoder::FindSignal(uint32_t id) const
{
    if (SignalDefinition* top = m_signals.topLevel.value(id, nullptr))
        return top;
    // A bit of an expanded bus, as defined in the file; the stand-in members
    // of a composed bus (kind 0, width 1) only when nothing else has the id.
    if (SignalDefinition* defined = m_signals.byId.value(id, nullptr))
        return defined;
    // Reached only for an id that neither table knows; costs one lookup per top-level signal.
    for (const SignalDefinition* top : m_signals.topLevel) {
        if (SignalDefinition* member = top->members.value(id, nullptr))
            return member;
    }
    return nullptr;
}

// The wider signed type keeps -1 apart from every 32-bit id, 0xFFFFFFFF included.
int64_t SignalDataBaseDecoder::LastSignalId() const
{
    return m_signals.ids.isEmpty() ? -1 : int64_t(m_signals.ids.last());
}

bool SignalDataBaseDecoder::AllDefined(const QList<uint32_t>& ids) const
{
    return std::all_of(ids.begin(), ids.end(), [this](uint32_t id) { return FindSignal(id) != nullptr; });
}

uint64_t SignalDataBaseDecoder::HeaderEnd() const
{
    return m_reader->HeaderEnd();
}

QString SignalDataBaseDecoder::FileName() const
{
    return m_reader->FileName();
}

// Cached loads read through the reader's window and streams report through the flag, so both are
// asked. There may be no window, which counts as no failure.
bool SignalDataBaseDecoder::ReadFailed() const
{
    const FileWindow* window = m_reader->Window();
    return m_streamReadFailed || (window && window->ReadFailed());
}

int SignalDataBaseDecoder::HighestLevel(uint32_t id) const
{
    auto it = m_blocks.highestLevel.constFind(id);
    return it == m_blocks.highestLevel.constEnd() ? -1 : int(*it);
}

// Creates the value object on first use and reuses it until Close. All folded levels of a signal
// share one object, so selecting level 3 after level 2 returns the object still set from level 2.
SignalValue* SignalDataBaseDecoder::ValueFor(const SignalDefinition* definition, uint8_t level)
{
    QHash<uint32_t, SignalValue*>* values = &m_rawValues;
    if (level > 0)
        values = definition->width == 1 ? &m_foldedBitValues : &m_foldedBusValues;
    // A new id gets a null entry here, and the reference lets the object created below land in the
    // hash directly.
    SignalValue*& value = (*values)[definition->id];
    if (!value) {
        if (level == 0)
            value = new SignalValueRaw(definition);
        else if (definition->width == 1)
            value = new SignalValueFoldedBit(definition);
        else
            value = new SignalValueFoldedBus(definition);
    }
    return value;
}

// The returned pointer stays valid until Close, since the map holds each cache by unique_ptr and a
// rehash does not move it.
SignalDataBaseDecoder::SignalBlockCache* SignalDataBaseDecoder::CacheFor(uint64_t key, bool create)
{
    auto it = m_cache->caches.find(key);
    if (it != m_cache->caches.end())
        return it->second.get();
    if (!create)
        return nullptr;
    auto cache = std::make_unique<SignalBlockCache>();
    cache->key = key;
    return m_cache->caches.emplace(key, std::move(cache)).first->second.get();
}

SignalValue* SignalDataBaseDecoder::Select(const ValueRequest& request)
{
    m_request = request;
    const SignalDefinition* definition = FindSignal(request.signalId);
    if (!definition) {
        // Next() must not go on with the signal of an earlier request.
        m_cache->current = nullptr;
        m_current = nullptr;
        return nullptr;
    }
    const uint64_t key = Sdf::BlockKey(request.signalId, request.level);
    // Must come before ValueAt reads lastIndex for the same key.
    m_blocks.Lookup(key, request.sample);
    m_cache->current = CacheFor(key, true);
    m_current = ValueFor(definition, request.level);
    return m_current;
}

// Returns the cached or newly decoded block, or null when the index is outside the list, the
// window cannot be mapped or no record decodes. Callers can thus pass index - 1 or index + 1
// unchecked. A failure is not remembered, so the next call tries again.
SignalDataBaseDecoder::DecodedBlock* SignalDataBaseDecoder::Load(SignalBlockCache* cache, int entryIndex)
{
    const auto list = m_blocks.lists.constFind(cache->key);
    if (list == m_blocks.lists.constEnd() || entryIndex < 0 || entryIndex >= list->size())
        return nullptr;
    const BlockEntry& entry = list->at(entryIndex);
    auto cached = cache->blocks.find(entry.firstSample);
    if (cached != cache->blocks.end())
        return cached->second.get();

    FileWindow* window = m_reader->Window();
    // The low 32 bits of the key are the signal id and the bits above them the level: 0x200000007
    // is signal 7 at level 2.
    const uint32_t signalId = uint32_t(cache->key);
    const uint8_t level = uint8_t(cache->key >> 32);
    const SignalDefinition* definition = FindSignal(signalId);
    if (!window || !definition)
        return nullptr;
    window->SetWindowSize(entry.size);
    if (window->Map(entry.offset) != 0)
        return nullptr;

    // Every 129th load, and at once when the cache has grown to twice its
    // high mark: a file whose entries all name one large block would pile up
    // 128 decoded copies of it before the next regular check.
    const bool due = m_cache->loadCounter >= CacheCheckInterval - 1;
    if (due)
        m_cache->loadCounter = 0;
    else
        ++m_cache->loadCounter;
    // Done before the new block enters the cache, so the block about to be returned cannot be
    // evicted here. The total may therefore end above the mark by that block's size.
    if ((due || m_cache->bytes >= 2 * CacheHighMark) && !m_cache->locked)
        CheckEviction();

    const uint64_t valueSize = BlockDecoder::For(level, definition->width).ValueSize(definition->width);
    auto block = std::make_unique<DecodedBlock>();
    block->entry = entry;
    block->entryIndex = entryIndex;
    block->recordSize = 8 + valueSize;
    // Each record takes at least one delta byte and its value: the window
    // bounds how many there can be, whatever count the entry claims.
    const uint64_t most = std::min<uint64_t>(entry.count, window->Remaining() / (1 + valueSize));
    // Zero bytes are valid records (delta 0, value 0), so a long run of them,
    // free in a sparse file, would decode into many times its size. No block
    // the encoder writes comes near this bound.
    if (most * block->recordSize > MaxDecodedBlockBytes)
        return nullptr;
    // Sized for the upper bound and cut down after decoding. With 100 bytes left, 1-byte values
    // and a claimed count of 1000, most is 50 and the buffer 450 bytes.
    block->buffer.resize(size_t(most * block->recordSize));
    uint64_t records = 0;
    while (records < most) {
        uint64_t delta = 0;
        const int len = VarInt::Decode(window->Cursor(), size_t(window->Remaining()), &delta);
        // An undecodable delta or a value cut off by the window's end stops the loop; the whole
        // records before it are kept.
        if (len == 0 || window->Remaining() - uint64_t(len) < valueSize)
            break;
        window->Advance(uint64_t(len));
        uint8_t* record = block->buffer.data() + records * block->recordSize;
        // Deltas count from the block's first sample, not from the previous record: first sample
        // 1000 with deltas 0, 5 and 9 gives 1000, 1005 and 1009.
        const uint64_t sample = entry.firstSample + delta;
        std::memcpy(record, &sample, 8);
        std::memcpy(record + 8, window->Cursor(), size_t(valueSize));
        window->Advance(valueSize);
        ++records;
    }
    if (records == 0)
        return nullptr;
    block->records = records;
    block->buffer.resize(size_t(records * block->recordSize));
    block->buffer.shrink_to_fit();
    block->tick = ++g_loadTick;
    m_cache->bytes += block->Size();
    ++m_cache->blockCount;
    DecodedBlock* result = block.get();
    cache->blocks.emplace(entry.firstSample, std::move(block));
    return result;
}

void SignalDataBaseDecoder::CheckEviction()
{
    if (m_cache->bytes >= CacheHighMark)
        Evict();
}

// Drops blocks in load order until the total is at or below the low mark. Each signal's current
// block is passed over because its value object was set from that buffer, so the total can stay
// above the mark.
void SignalDataBaseDecoder::Evict()
{
    struct Candidate
    {
        uint64_t tick;
        SignalBlockCache* cache;
        uint64_t firstSample;
    };
    std::vector<Candidate> all;
    all.reserve(size_t(m_cache->blockCount));
    for (auto& c : m_cache->caches) {
        for (auto& b : c.second->blocks)
            all.push_back({b.second->tick, c.second.get(), b.first});
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const Candidate& a, const Candidate& b) { return a.tick < b.tick; });
    for (const Candidate& c : all) {
        if (m_cache->bytes <= CacheLowMark)
            break;
        auto it = c.cache->blocks.find(c.firstSample);
        if (it == c.cache->blocks.end() || it->second.get() == c.cache->current)
            continue;
        m_cache->bytes -= it->second->Size();
        --m_cache->blockCount;
        c.cache->blocks.erase(it);
    }
}

// Needs a successful Select before it. Set receives addresses inside the block's buffer, and
// making the block current is what keeps Evict from freeing that buffer.
SignalValue* SignalDataBaseDecoder::PointAt(DecodedBlock* block, uint64_t record)
{
    SignalBlockCache* cache = m_cache->current;
    block->cursor = record;
    cache->current = block;
    m_current->Set(block->SampleBytes(record), block->ValueAt(record));
    return m_current;
}

SignalValue* SignalDataBaseDecoder::ValueAt(const ValueRequest& request)
{
    if (!Select(request))
        return nullptr;
    const uint64_t key = Sdf::BlockKey(request.signalId, request.level);
    const int index = m_blocks.lastIndex.value(key, -1);
    if (index < 0)
        return nullptr;
    SignalBlockCache* cache = m_cache->current;
    // Neighbours that do not exist are skipped by Load. The sweep position does not move.
    if (request.preload) {
        Load(cache, index - 1);
        Load(cache, index);
        Load(cache, index + 1);
        return nullptr;
    }
    Load(cache, index);
    if (cache->blocks.empty())
        return nullptr;
    // Steps back from the first block that starts above the sample: with blocks at 0, 100 and 200,
    // sample 150 finds 200 and steps back to 100. A sample before all of them stays at the first.
    auto it = cache->blocks.upper_bound(request.sample);
    if (it != cache->blocks.begin())
        --it;
    DecodedBlock* block = it->second.get();
    // The last record not above the sample, else the first one.
    uint64_t lo = 0;
    uint64_t hi = block->records;
    // Ends with lo as the number of records not above the sample. For samples 10, 20, 30 and a
    // request of 25, lo becomes 2 and record 1 (20) is taken; for 5, lo stays 0.
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (block->SampleAt(mid) <= request.sample)
            lo = mid + 1;
        else
            hi = mid;
    }
    cache->currentEntryIndex = block->entryIndex;
    return PointAt(block, lo == 0 ? 0 : lo - 1);
}

SignalValue* SignalDataBaseDecoder::Next(int64_t limit)
{
    SignalBlockCache* cache = m_cache->current;
    if (!cache || !m_current)
        return nullptr;
    DecodedBlock* block = cache->current;
    uint64_t record = 0;
    int entryIndex = cache->currentEntryIndex;
    // Without a position, as after a preload, the sweep starts at the earliest cached block.
    // Otherwise it takes the next record of the current block, or record 0 of the next entry; with
    // nothing cached, index -1 makes that entry 0.
    if (!block && !cache->blocks.empty()) {
        block = cache->blocks.begin()->second.get();
        entryIndex = block->entryIndex;
    } else if (block && block->cursor + 1 < block->records) {
        record = block->cursor + 1;
    } else {
        entryIndex = cache->currentEntryIndex + 1;
        block = Load(cache, entryIndex);
        if (!block)
            return nullptr;
    }
    // A record above the limit is not taken, so a later sweep with a higher
    // limit starts with it.
    if (limit != -1 && block->SampleAt(record) > uint64_t(limit))
        return nullptr;
    // The position changes only after the limit check, and the block table's last index follows
    // the sweep.
    cache->currentEntryIndex = entryIndex;
    m_blocks.lastIndex.insert(cache->key, entryIndex);
    return PointAt(block, record);
}

// A level without blocks gives a stream over an empty list. The stream gets the address of
// m_streamReadFailed, so it must not outlive the decoder.
std::unique_ptr<SignalValueStream> SignalDataBaseDecoder::Stream(uint32_t id, uint8_t level)
{
    const SignalDefinition* definition = FindSignal(id);
    if (!definition || !m_reader->File())
        return nullptr;
    const uint32_t valueSize =
        uint32_t(BlockDecoder::For(level, definition->width).ValueSize(definition->width));
    return std::make_unique<SignalValueStream>(
        m_reader->File(), m_blocks.lists.value(Sdf::BlockKey(id, level)), valueSize, &m_streamReadFailed);
}

void SignalDataBaseDecoder::SetCacheLock(bool locked)
{
    m_cache->locked = locked;
    // Catches up on checks that Load skipped while the cache was locked.
    if (!locked)
        CheckEviction();
}

uint64_t SignalDataBaseDecoder::CachedBytes() const
{
    return m_cache->bytes;
}

int SignalDataBaseDecoder::CachedBlocks() const
{
    return m_cache->blockCount;
}
