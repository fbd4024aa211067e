#pragma once

#include "base/LoggingQObject.h"
#include "sdf/format/BlockTable.h"
#include "sdf/format/SdfInfoRecord.h"
#include "sdf/format/SignalTable.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class FileReader;
class SdfFile;
class SignalValue;
class SignalValueStream;
struct SignalDefinition;

// What a reading operation asks for.
struct ValueRequest
{
    uint32_t signalId = 0;
    uint64_t sample = 0;
    uint8_t level = 0;    // 0 raw, 1..16 folded
    bool preload = false; // load the blocks around the sample, return nothing
};

// Reads a sample-data file: the signals it defines, and the value of a signal
// at any sample number and the changes after it, at any level. Data blocks are
// decoded on demand and kept in a cache that is trimmed from about 16 MiB to
// below 15 MiB, oldest first, always keeping each signal's current block.
//
// Used by one thread at a time. A returned SignalValue belongs to the decoder
// and is valid until its next call.
class SignalDataBaseDecoder : public LoggingQObject
{
    Q_OBJECT

public:
    static constexpr uint64_t CacheHighMark = 0x1000000; // 16 MiB
    static constexpr uint64_t CacheLowMark = 0xEFFFFF;   // below 15 MiB
    // The eviction check runs on every this many loads, and on any load
    // once the cache holds twice the high mark.
    static constexpr int CacheCheckInterval = 129;

    // A block that would decode into more bytes is not loaded, like one whose
    // window cannot be mapped.
    static constexpr uint64_t MaxDecodedBlockBytes = uint64_t(256) << 20;

    explicit SignalDataBaseDecoder(QObject* parent = nullptr);
    ~SignalDataBaseDecoder() override;

    // A FileReader result code (0 when the file is open and loaded).
    int Open(const SdfFile& file);
    void Close();

    // Among the top-level signals, else among their members; null if unknown.
    const SignalDefinition* FindSignal(uint32_t id) const;
    QVector<uint32_t> SignalIds() const { return m_signals.ids; }
    // -1 when the file defines no signal.
    int64_t LastSignalId() const;
    bool AllDefined(const QList<uint32_t>& ids) const;
    const SdfInfoRecord& Info() const { return m_info; }
    uint64_t HeaderEnd() const;
    QString FileName() const;
    // Some bytes of the open file could not be read since it was opened: it was cut short
    // or failed meanwhile. What was not read reads as the end of a signal's values, so a
    // reader that went through values checks this before it trusts what it got.
    bool ReadFailed() const;
    // Highest level with blocks for a signal; -1 when it has none.
    int HighestLevel(uint32_t id) const;

    // Makes the request current and returns the signal's value object for its
    // level as it was last set (unset for a new one); null for an unknown signal.
    SignalValue* Select(const ValueRequest& request);
    // The record that holds at the request's sample number: the last one not
    // above it, or the signal's first record when the sample precedes them all.
    // Null when the signal has no blocks at that level, or for a preload.
    SignalValue* ValueAt(const ValueRequest& request);
    // The record after the current one, or null at the end or (limit not -1)
    // when its sample number is above limit.
    SignalValue* Next(int64_t limit = -1);

    // The signal's stored values at a level, read in order straight from the
    // file, past the cache; null for an unknown signal. Valid while the file
    // stays open; what it cannot read counts for ReadFailed.
    std::unique_ptr<SignalValueStream> Stream(uint32_t id, uint8_t level);

    // While locked the cache never evicts; unlocking runs the check at once.
    void SetCacheLock(bool locked);

    // Bytes and blocks held by the cache.
    uint64_t CachedBytes() const;
    int CachedBlocks() const;

private:
    struct DecodedBlock;
    struct SignalBlockCache;
    struct BlockCache;

    SignalBlockCache* CacheFor(uint64_t key, bool create);
    DecodedBlock* Load(SignalBlockCache* cache, int entryIndex);
    void CheckEviction();
    void Evict();
    SignalValue* ValueFor(const SignalDefinition* definition, uint8_t level);
    SignalValue* PointAt(DecodedBlock* block, uint64_t record);

    SignalTable m_signals;
    BlockTable m_blocks;
    SdfInfoRecord m_info;
    std::unique_ptr<BlockCache> m_cache;
    FileReader* m_reader;
    ValueRequest m_request;
    SignalValue* m_current = nullptr;
    QHash<uint32_t, SignalValue*> m_rawValues;
    QHash<uint32_t, SignalValue*> m_foldedBitValues;
    QHash<uint32_t, SignalValue*> m_foldedBusValues;
    // A stream could not read some bytes of the file (see ReadFailed).
    bool m_streamReadFailed = false;
};
