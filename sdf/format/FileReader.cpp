/*
 * Opens a sample-data file and fills the signal table, the block table and the info record from
 * its tagged sections. ReadHeader must run first, since it collects the offsets that ReadIndex and
 * ReadInfo follow. The decoders share one FileWindow and its cursor, so each goes on where the one
 * before it stopped. A failure closes the file but does not empty the tables, so their content
 * counts only after Open returned Ok.
 */
#include "sdf/format/FileReader.h"

#include "base/VelFileLocal.h"
#include "sdf/format/BlockTable.h"
#include "sdf/format/SdfFile.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/SdfInfoRecord.h"
#include "sdf/format/SignalTable.h"
#include "sdf/format/VarInt.h"
#include "sdf/format/internal/FileWindow.h"

#include <QVector>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Reads tags and VarInts at the window's cursor; every read stays inside the
// window and fails (-1) when it would leave it.
class FileDecoder
{
public:
    explicit FileDecoder(FileWindow* window) : m_window(window) {}
    virtual ~FileDecoder() = default;

    // The tag is copied before the cursor moves, as Advance may change what the cursor points at.
    int ReadTag(uint8_t* tag)
    {
        if (m_window->Remaining() < 1)
            return -1;
        *tag = *m_window->Cursor();
        return m_window->Advance(1);
    }

    // width: the field's width in bytes (1, 4 or 8).
    template <typename T> int ReadVarInt(T* destination, int width = int(sizeof(T)))
    {
        uint64_t value = 0;
        // A length of 0 means that no field could be decoded from the remaining bytes; the
        // destination and the cursor then stay as they were.
        const int len = VarInt::DecodeField(m_window->Cursor(), size_t(m_window->Remaining()), width, &value);
        if (len == 0)
            return -1;
        *destination = T(value);
        return m_window->Advance(uint64_t(len));
    }

    // For items of fixed size, which are stored as plain bytes and not as VarInts.
    int ReadBytes(void* destination, uint64_t n)
    {
        if (m_window->Remaining() < n)
            return -1;
        std::memcpy(destination, m_window->Cursor(), size_t(n));
        return m_window->Advance(n);
    }

protected:
    FileWindow* m_window;
};

// Decodes a list of signal definitions into the signal table. An expanded bit hangs below a parent
// that must have been defined earlier, while a composed bus gets a one-bit definition for each
// member id it lists.
class FileIndexDecoderSignalDefinitions : public FileDecoder
{
public:
    FileIndexDecoderSignalDefinitions(FileWindow* window, SignalTable* table)
        : FileDecoder(window), m_table(table)
    {
    }

    // Stops at the first bad definition; those before it stay in the table.
    int Decode()
    {
        uint32_t count = 0;
        if (ReadVarInt(&count) != 0)
            return FileReader::ErrorIncomplete;
        for (uint32_t i = 0; i < count; ++i) {
            const int result = DecodeOne();
            if (result != 0)
                return result;
        }
        return 0;
    }

private:
    int DecodeOne()
    {
        // Held by the unique_ptr until Adopt, so each early return below frees the half-read
        // definition.
        auto def = std::make_unique<SignalDefinition>();
        if (ReadVarInt(&def->id) != 0 || ReadVarInt(&def->kind) != 0)
            return FileReader::ErrorIncomplete;
        // The kind bits tell which optional ids are present. A field read without its bit, or in
        // another order, would shift all that follow.
        if ((def->kind & Sdf::KindExpandedBit) && ReadVarInt(&def->parentId) != 0)
            return FileReader::ErrorIncomplete;
        if ((def->kind & Sdf::KindSwappedBus) && ReadVarInt(&def->sourceId) != 0)
            return FileReader::ErrorIncomplete;
        if (ReadVarInt(&def->width) != 0 || def->width == 0)
            return FileReader::ErrorIncomplete;
        // Added in 64 bits, so a width close to the 32-bit limit does not wrap; width 9 takes 2
        // bytes.
        def->widthInBytes = uint32_t((uint64_t(def->width) + 7) / 8);
        def->reversed = (def->kind & Sdf::KindReversed) != 0;
        if (def->kind & Sdf::KindComposedBus) {
            // Each member id takes at least one byte: a width beyond what the
            // window holds is a damaged definition, not a reason to allocate.
            // Zero bytes read as member id 0, so a file with a run of zeros
            // (which costs no disk space when sparse) could otherwise ask for
            // more member definitions than memory and Qt's containers hold.
            if (def->width > m_window->Remaining() || def->width > FileReader::MaxComposedMembers)
                return FileReader::ErrorIncomplete;
            def->memberIds.reserve(int(def->width));
            for (uint32_t m = 0; m < def->width; ++m) {
                uint32_t memberId = 0;
                if (ReadVarInt(&memberId) != 0)
                    return FileReader::ErrorIncomplete;
                def->memberIds.append(memberId);
            }
        }
        uint32_t nameLength = 0;
        // Above INT_MAX the length would turn negative on its way into the
        // text, which then measures the name up to the next zero byte instead.
        if (ReadVarInt(&nameLength) != 0 || nameLength > m_window->Remaining() || nameLength > INT_MAX)
            return FileReader::ErrorIncomplete;
        // Names are Latin-1 on disk, as the writer puts them.
        def->name = QString::fromLatin1(reinterpret_cast<const char*>(m_window->Cursor()), int(nameLength));
        if (m_window->Advance(nameLength) != 0)
            return FileReader::ErrorIncomplete;

        // Looked up before Adopt, so a bit with an unknown parent leaves nothing behind in the
        // table.
        SignalDefinition* parent = nullptr;
        if (def->kind & Sdf::KindExpandedBit) {
            parent = m_table->topLevel.value(def->parentId, nullptr);
            if (!parent)
                return FileReader::ErrorIncomplete;
        }
        // Adopt takes the definition over and def is empty from here on; the containers below get
        // the pointer it returned.
        SignalDefinition* stored = m_table->Adopt(std::move(def));
        // These member definitions carry only an id and a width. They are not entered in ids, so
        // ReadIndex asks for no blocks on their account.
        for (uint32_t memberId : stored->memberIds) {
            auto member = std::make_unique<SignalDefinition>();
            member->id = memberId;
            member->width = 1;
            member->widthInBytes = 1;
            stored->members.insert(memberId, m_table->Adopt(std::move(member)));
        }
        // A bit with a parent stays out of topLevel, and since parents are looked up there, it
        // cannot become a parent itself.
        if (parent) {
            parent->members.insert(stored->id, stored);
            parent->memberIds.append(stored->id);
        } else {
            m_table->topLevel.insert(stored->id, stored);
        }
        // Expanded bits are entered here too, so ReadIndex demands level 0 blocks for them as for
        // any other signal.
        m_table->ids.append(stored->id);
        m_table->definitions.append(stored);
        m_table->byId.insert(stored->id, stored);
        return 0;
    }

    SignalTable* m_table;
};

// Decodes one block list, the entries of one signal at one level, and merges it into what earlier
// lists gave for the same key.
class FileIndexDecoderSignalsBlock : public FileDecoder
{
public:
    FileIndexDecoderSignalsBlock(FileWindow* window, BlockTable* table) : FileDecoder(window), m_table(table)
    {
    }

    int Decode()
    {
        if (ReadVarInt(&m_signalId) != 0 || ReadVarInt(&m_level) != 0 || ReadVarInt(&m_varIntCount) != 0)
            return FileReader::ErrorIncomplete;
        // The count is in VarInts, four per entry: 12 means three entries. With 13, one VarInt
        // would be left over and be read as tags by the caller.
        if (m_level > Sdf::MaxLevel || m_varIntCount % 4 != 0)
            return FileReader::ErrorIncomplete;
        // Creates the list when the key is new, even if the entries are refused below; ReadIndex
        // therefore treats an empty list like a missing one.
        QVector<BlockEntry>& list = m_table->lists[Sdf::BlockKey(m_signalId, m_level)];
        const uint64_t entries = m_varIntCount / 4;
        // Four bytes at least per entry: never reserve more than the window holds.
        if (entries > m_window->Remaining() / 4 ||
            uint64_t(list.size()) + entries > uint64_t(FileReader::MaxBlockEntries))
            return FileReader::ErrorIncomplete;
        // Larger lists grow as their entries are really read, so a count alone cannot claim that
        // much memory.
        if (entries < (1u << 20))
            list.reserve(list.size() + int(entries));
        for (uint64_t i = 0; i < entries; ++i) {
            BlockEntry e;
            if (ReadVarInt(&e.offset) != 0 || ReadVarInt(&e.size) != 0 || ReadVarInt(&e.firstSample) != 0 ||
                ReadVarInt(&e.count) != 0)
                return FileReader::ErrorIncomplete;
            list.append(e);
        }
        // Sorted again after each merge, because BlockTable::Lookup searches by halves. The stable
        // sort keeps entries with equal first samples in the order they were read.
        std::stable_sort(list.begin(), list.end(), [](const BlockEntry& a, const BlockEntry& b) {
            return a.firstSample < b.firstSample;
        });
        return 0;
    }

private:
    BlockTable* m_table;
    uint32_t m_signalId = 0;
    uint8_t m_level = 0;
    uint64_t m_varIntCount = 0;
};

// Walks through one index section tag by tag and leaves definitions and block lists to two
// decoders on the same window, which return with the cursor behind their item.
class FileIndexDecoder : public FileDecoder
{
public:
    FileIndexDecoder(FileWindow* window, SignalTable* signalTable, BlockTable* blockTable)
        : FileDecoder(window), m_definitions(window, signalTable), m_blocks(window, blockTable)
    {
    }

    int Decode(uint64_t offset)
    {
        // The section's length is known only once its own tag is read, so the walk begins with a
        // window of header size.
        m_window->SetWindowSize(Sdf::HeaderAreaSize);
        if (m_window->Map(offset) != 0)
            return FileReader::ErrorFile;
        for (;;) {
            uint8_t tag = 0;
            // A section that ends before its end tag is damaged or cut short.
            if (ReadTag(&tag) != 0)
                return FileReader::ErrorIncomplete;
            int result = 0;
            switch (tag) {
            case Sdf::TagEnd:
                return 0;
            case Sdf::IndexTagSection:
                if (ReadVarInt(&m_length, 4) != 0)
                    return FileReader::ErrorIncomplete;
                // Maps again from just behind the length field, so that the decoders' checks
                // against Remaining follow the section's size and no longer the header's.
                m_window->SetWindowSize(m_length);
                result = m_window->Map(m_window->Position());
                break;
            case Sdf::IndexTagDefinitions:
                result = m_definitions.Decode();
                break;
            case Sdf::IndexTagBlockList:
                result = m_blocks.Decode();
                break;
            // Unlike in ReadHeader, an unknown tag is no error here: the next byte is taken as the
            // next tag.
            default:
                break;
            }
            if (result != 0)
                return result;
        }
    }

private:
    uint64_t m_length = 0;
    FileIndexDecoderSignalDefinitions m_definitions;
    FileIndexDecoderSignalsBlock m_blocks;
};

// Reads the info section straight into the caller's record, so a failure can leave some of its
// fields already set.
class FileInfoDecoder : public FileDecoder
{
public:
    FileInfoDecoder(FileWindow* window, SdfInfoRecord* info) : FileDecoder(window), m_info(info) {}

    int Decode(uint64_t offset)
    {
        // The whole section (at most 28 bytes) must fit the window, whatever
        // size the last index section left behind.
        m_window->SetWindowSize(Sdf::HeaderAreaSize);
        if (m_window->Map(offset) != 0)
            return FileReader::ErrorFile;
        for (;;) {
            uint8_t tag = 0;
            if (ReadTag(&tag) != 0)
                return FileReader::ErrorFile;
            if (tag == Sdf::TagEnd)
                break;
            // Picks the field that the tag's value goes to; for other tags there is none, and no
            // value is read.
            uint64_t* target = tag == Sdf::InfoTagRows       ? &m_info->rowCount
                               : tag == Sdf::InfoTagCaptures ? &m_info->captureCount
                               : tag == Sdf::InfoTagTrigger  ? &m_info->triggerPosition
                                                             : nullptr;
            if (target && ReadVarInt(target) != 0)
                return FileReader::ErrorFile;
        }
        // An item missing from the section keeps the default that Open put in the record. There
        // must be more rows than captures: 10 rows with 10 captures are refused, 11 rows pass.
        if (m_info->rowCount == 0 || m_info->captureCount == 0 || m_info->rowCount <= m_info->captureCount)
            return FileReader::ErrorIncomplete;
        return 0;
    }

private:
    SdfInfoRecord* m_info;
};

} // namespace

// Nothing here deletes the two tables or the record; Open writes to them, so they must outlive its
// calls.
FileReader::FileReader(SignalTable* signalTable, BlockTable* blockTable, SdfInfoRecord* info, QObject* parent)
    : LoggingQObject(parent), m_signals(signalTable), m_blocks(blockTable), m_info(info)
{
}

FileReader::~FileReader()
{
    Close();
}

void FileReader::Close()
{
    // The window was made on the file's pointer, so it goes first. Calling this with nothing open
    // does no harm, which Open and the destructor rely on.
    m_window.reset();
    if (m_file)
        m_file->close();
    m_file.reset();
}

bool FileReader::IsOpen() const
{
    // Open sets m_file only once the file is really open, and Close resets it, so the pointer
    // alone answers.
    return m_file != nullptr;
}

QString FileReader::FileName() const
{
    // Close leaves the name alone, so it can still be asked for after a failed Open.
    return m_fileName;
}

// Closes any file opened before, then reads header, index and info in turn, each only if the step
// before gave Ok.
int FileReader::Open(const SdfFile& file)
{
    Close();
    m_fileName = file.getFileName();
    m_headerEnd = 0;
    *m_info = SdfInfoRecord();
    // Kept in a local until opening succeeded, so that m_file stays null when it fails.
    auto local = std::make_unique<VelFileLocal>();
    if (m_fileName.isEmpty() || !local->setFileName(m_fileName) || !local->open(QIODevice::ReadOnly))
        return ErrorFile;
    m_file = std::move(local);
    // Stays the answer for an empty file, over which no window is made.
    int result = ErrorFile;
    if (m_file->size() > 0) {
        m_window = std::make_unique<FileWindow>(m_file.get());
        result = ReadHeader();
        if (result == Ok)
            result = ReadIndex();
        if (result == Ok)
            result = ReadInfo();
        // Compared last, so a damaged or unfinished file reports that error and not ErrorFormat.
        if (result == Ok && std::memcmp(m_uuid, Sdf::FormatUuid, sizeof m_uuid) != 0)
            result = ErrorFormat;
    }
    // Rejected files are only closed, never removed: one that reads as
    // incomplete may be in the middle of being written by an encoder.
    if (result != Ok)
        Close();
    return result;
}

// Collects the header's items up to the end tag; the offsets are only stored here and followed
// later.
int FileReader::ReadHeader()
{
    // Drops what the previous file left, or a header without a UUID or info item would be judged
    // by the old one.
    m_indexOffsets.clear();
    m_hasInfoOffset = false;
    m_infoOffset = m_timestampOffset = 0;
    std::memset(m_uuid, 0, sizeof m_uuid);
    m_window->SetWindowSize(Sdf::HeaderAreaSize);
    if (m_window->Map(0) != 0)
        return ErrorFile;
    FileDecoder decoder(m_window.get());
    int result = Ok;
    for (;;) {
        uint8_t tag = 0;
        if (decoder.ReadTag(&tag) != 0) {
            result = ErrorIncomplete;
            break;
        }
        if (tag == Sdf::TagEnd)
            break;
        switch (tag) {
        case Sdf::TagFormatUuid:
            // The four parts land one after the other, so m_uuid holds the 16 bytes in file order,
            // as the memcmp in Open needs them.
            if (decoder.ReadBytes(m_uuid, 4) != 0 || decoder.ReadBytes(m_uuid + 4, 2) != 0 ||
                decoder.ReadBytes(m_uuid + 6, 2) != 0 || decoder.ReadBytes(m_uuid + 8, 8) != 0)
                result = ErrorUuidItem;
            break;
        case Sdf::TagVersion: {
            // Put together byte by byte, lowest first, whatever the host's byte order: bytes 1, 2,
            // 0, 0 give 513.
            uint8_t v[4];
            if (decoder.ReadBytes(v, 4) != 0)
                result = ErrorVersionItem;
            else
                m_version =
                    uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
            break;
        }
        // May occur several times, once per index section; ReadIndex takes the sections in this
        // order.
        case Sdf::TagIndexOffset: {
            uint64_t offset = 0;
            if (decoder.ReadVarInt(&offset) != 0)
                result = ErrorIncomplete;
            else
                m_indexOffsets.append(offset);
            break;
        }
        case Sdf::TagInfoOffset:
            if (decoder.ReadVarInt(&m_infoOffset) != 0)
                result = ErrorInfoOffset;
            else
                m_hasInfoOffset = true;
            break;
        case Sdf::TagTimestampOffset:
            if (decoder.ReadVarInt(&m_timestampOffset) != 0)
                result = ErrorTag;
            break;
        // The header says that data is still being appended, so reading stops here and the file
        // counts as incomplete.
        case Sdf::TagAppending:
            result = ErrorIncomplete;
            break;
        // Nothing tells how long an unknown item is, so the items after it could not be found.
        default:
            result = ErrorTag;
            break;
        }
        if (result != Ok)
            break;
    }
    // A new file still being written has an all-zero header: no index item.
    if (m_indexOffsets.isEmpty())
        return ErrorIncomplete;
    // Only headers with an index offset get here: an error met before the first one has already
    // been returned as ErrorIncomplete instead of its own code.
    if (result == Ok)
        m_headerEnd = m_window->Position();
    return result;
}

// Decodes all index sections into the two tables, then checks that the signals have blocks and
// notes the highest level of each.
int FileReader::ReadIndex()
{
    // The decoders add to the tables, so entries of an earlier file would otherwise mix with the
    // new ones.
    m_blocks->Clear();
    m_signals->Clear();
    FileIndexDecoder decoder(m_window.get(), m_signals, m_blocks);
    int result = Ok;
    // The sections of a file lie side by side. One listed twice, or starting
    // inside another, would have its blocks merged in again, and a header
    // full of such items would make a small file fill the memory.
    struct Range
    {
        uint64_t start;
        uint64_t end;
    };
    QVector<Range> read;
    // Ranges exclude their end: after [100, 200), a section may start at 200 but not at 150.
    auto overlaps = [&read](uint64_t start, uint64_t end) {
        return std::any_of(read.begin(), read.end(),
                           [&](const Range& r) { return start < r.end && r.start < end; });
    };
    for (uint64_t offset : m_indexOffsets) {
        // Tests the start before decoding, so a section listed twice is not merged again.
        if (overlaps(offset, offset + 1)) {
            result = ErrorIncomplete;
            break;
        }
        result = decoder.Decode(offset);
        if (result != Ok)
            break;
        // Decode returns Ok only at the end tag, so the cursor now stands right behind the
        // section. The second test catches one that began in front of a section already read and
        // ran into it.
        const uint64_t end = m_window->Position();
        if (overlaps(offset, end)) {
            result = ErrorIncomplete;
            break;
        }
        read.append({offset, end});
    }
    // Runs after a failed decode too: a signal without level 0 blocks makes the result
    // ErrorIncomplete, whatever code the decoder gave.
    for (uint32_t id : m_signals->ids) {
        const auto it = m_blocks->lists.constFind(Sdf::BlockKey(id, 0));
        if (it == m_blocks->lists.constEnd() || it->isEmpty())
            return ErrorIncomplete;
    }
    if (result != Ok)
        return result;
    for (auto it = m_blocks->lists.constBegin(); it != m_blocks->lists.constEnd(); ++it) {
        // The key holds the signal id in its low 32 bits and the level above them: id 5 at level 2
        // is 2 * 2^32 + 5.
        const uint32_t id = uint32_t(it.key());
        const uint8_t level = uint8_t(it.key() >> 32);
        // The hash gives its keys in no useful order, hence the comparison. With >= a signal that
        // has only level 0 gets an entry as well.
        if (!it->isEmpty() && level >= m_blocks->highestLevel.value(id, 0))
            m_blocks->highestLevel.insert(id, level);
    }
    return Ok;
}

int FileReader::ReadInfo()
{
    // Without an info item the file was never closed properly.
    if (!m_hasInfoOffset)
        return ErrorIncomplete;
    // Needs no preparation of the window, as Decode sets its size and maps it at the info offset.
    FileInfoDecoder decoder(m_window.get(), m_info);
    return decoder.Decode(m_infoOffset);
}
