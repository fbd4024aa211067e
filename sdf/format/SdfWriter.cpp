#include "sdf/format/SdfWriter.h"

#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfBlockRecord.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfFormat.h"
#include "sdf/format/TimestampRecordReader.h"
#include "sdf/format/internal/SdfHeaderBuilder.h"
#include "sdf/format/internal/SdfIndexWriter.h"
#include "sdf/format/internal/SdfInfoWriter.h"

#include <QMutexLocker>

#include <algorithm>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
// Disk space is reserved this far ahead of the blocks: a buffered write into
// space the file system has already allocated costs about two thirds of one
// that allocates as it goes.
constexpr uint64_t kReserveStep = uint64_t(32) << 20;
} // namespace

SdfWriter::SdfWriter() : m_index(std::make_unique<SdfIndexWriter>()) {}

SdfWriter::~SdfWriter()
{
    // An append abandoned without a close is undone like a failed one; an
    // unclosed new file keeps its "being written" state byte.
    if (m_file.isOpen() && m_appending) {
        m_failed = true;
        Complete();
    }
    m_writeBack.Stop();
    ReleaseReserve();
    m_file.close();
}

void SdfWriter::SetSignalMap(const SampleSignalMap* map)
{
    m_signalCount = map ? map->Count() : 0;
    m_index->SetSignalMap(map);
}

int SdfWriter::Fail()
{
    m_failed = true;
    return -1;
}

void SdfWriter::MarkFailed()
{
    QMutexLocker lock(&m_mutex);
    m_failed = true;
}

int SdfWriter::Open(bool append)
{
    QMutexLocker lock(&m_mutex);
    if (m_file.isOpen()) {
        m_writeBack.Stop();
        ReleaseReserve();
        m_file.close();
    }
    m_failed = false;
    m_reservedEnd = 0;
    m_reserveFailed = false;
    m_appending = append;
    m_headerTouched = false;
    m_file.setFileName(m_fileName);
    // Unbuffered: each block goes to the file in one write, and a short write
    // shows at once instead of at some later flush.
    QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered;
    if (!append)
        mode |= QIODevice::Truncate;
    if (!m_file.open(mode))
        return -1;
    if (!append) {
        const QByteArray zeros(Sdf::HeaderAreaSize, '\0');
        if (m_file.write(zeros) != zeros.size()) {
            m_file.close();
            return -1;
        }
        m_endPosition = Sdf::HeaderAreaSize;
        m_writeBack.Start(m_file.handle(), 0, VelDurable::WriteBack::FinalSync::Yes);
        return 0;
    }
    const qint64 size = m_file.size();
    const char state = char(Sdf::StateAppending);
    // On the disk before any appended byte or header change: a machine lost in the middle of
    // the append leaves a file that reads as incomplete, never a complete one with a header
    // whose blocks never reached the disk.
    if (size < Sdf::HeaderAreaSize || !m_file.seek(0) || m_file.write(&state, 1) != 1 || !m_file.flush() ||
        !VelDurable::SyncData(m_file.handle()) || !m_file.seek(size)) {
        m_file.close();
        return -1;
    }
    m_endPosition = uint64_t(size);
    m_appendStart = size;
    // Its background syncs come after the "being appended" byte is on the disk: a file they
    // leave there reads as incomplete.
    m_writeBack.Start(m_file.handle(), size, VelDurable::WriteBack::FinalSync::Yes);
    return 0;
}

int SdfWriter::AppendBlock(SdfBlockRecord* block)
{
    if (!block) {
        QMutexLocker lock(&m_mutex);
        return Fail();
    }
    return AppendBlocks(block, 1, block->data, block->size);
}

int SdfWriter::AppendBlocks(SdfBlockRecord* blocks, size_t n, const uint8_t* data, size_t size)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen() || (size && !data))
        return Fail();
    ReserveFor(size);
    const qint64 written = m_file.write(reinterpret_cast<const char*>(data), qint64(size));
    if (written != qint64(size)) {
        // Part of the bytes may lie in the file; the next write overwrites
        // them, so every recorded entry still names the bytes at its offset.
        m_file.seek(qint64(m_endPosition));
        return Fail();
    }
    uint64_t offset = m_endPosition;
    for (size_t i = 0; i < n; ++i) {
        blocks[i].fileOffset = offset;
        if (!m_index->AddBlock(blocks[i])) {
            // The blocks from this one on are not recorded; the next write
            // overwrites their bytes.
            m_endPosition = offset;
            m_file.seek(qint64(m_endPosition));
            return Fail();
        }
        offset += blocks[i].size;
    }
    m_endPosition = offset;
    m_writeBack.Written(qint64(m_endPosition));
    return 0;
}

void SdfWriter::ReserveFor(size_t size)
{
#ifdef __linux__
    if (m_reserveFailed || m_endPosition + size <= m_reservedEnd)
        return;
    const uint64_t from = std::max(m_reservedEnd, m_endPosition);
    const uint64_t length = std::max<uint64_t>(kReserveStep, m_endPosition + size - from);
    // The file's size stays as it is; where the file system cannot reserve
    // (or the disk is full) the blocks are written as before and a full disk
    // shows as a short write.
    if (::fallocate(m_file.handle(), FALLOC_FL_KEEP_SIZE, off_t(from), off_t(length)) == 0)
        m_reservedEnd = from + length;
    else
        m_reserveFailed = true;
#else
    (void)size;
#endif
}

void SdfWriter::ReleaseReserve()
{
#ifdef __linux__
    if (m_reservedEnd == 0 || !m_file.isOpen())
        return;
    m_reservedEnd = 0;
    // Truncating to the size the file has frees the space reserved past it.
    const qint64 size = m_file.size();
    if (size >= 0 && ::ftruncate(m_file.handle(), off_t(size)) != 0)
        qWarning("cannot release the space reserved past the end of %s", qPrintable(m_fileName));
#endif
}

int SdfWriter::WriteIndex(uint64_t* offset)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return Fail();
    *offset = uint64_t(m_file.pos());
    if (m_index->Write(&m_file) != 0)
        return Fail();
    m_endPosition = uint64_t(m_file.pos());
    m_writeBack.Written(qint64(m_endPosition));
    return 0;
}

int SdfWriter::WriteInfo(uint64_t* offset)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return Fail();
    *offset = uint64_t(m_file.pos());
    if (SdfInfoWriter(m_info).Write(&m_file) != 0)
        return Fail();
    m_endPosition = uint64_t(m_file.pos());
    m_writeBack.Written(qint64(m_endPosition));
    return 0;
}

int SdfWriter::WriteTimestamps(uint64_t* offset)
{
    QMutexLocker lock(&m_mutex);
    if (!m_timestamps)
        return 0;
    if (!m_file.isOpen())
        return Fail();
    *offset = uint64_t(m_file.pos());
    if (m_timestamps->WriteSection(&m_file) != 0)
        return Fail();
    m_endPosition = uint64_t(m_file.pos());
    m_writeBack.Written(qint64(m_endPosition));
    return 0;
}

int SdfWriter::WriteBytesAt(qint64 offset, const uint8_t* bytes, int length)
{
    if (!m_file.isOpen())
        return Fail();
    const qint64 back = m_file.pos();
    m_headerTouched = true;
    bool ok = m_file.seek(offset) && m_file.write(reinterpret_cast<const char*>(bytes), length) == length;
    ok = m_file.seek(back) && ok;
    return ok ? 0 : Fail();
}

int SdfWriter::WriteHeader(const uint8_t* bytes, int length)
{
    QMutexLocker lock(&m_mutex);
    if (!bytes || length < 1 || length > Sdf::HeaderAreaSize)
        return Fail();
    return WriteBytesAt(1, bytes + 1, length - 1);
}

int SdfWriter::WriteAt(uint64_t position, const uint8_t* bytes, int length)
{
    QMutexLocker lock(&m_mutex);
    // Position 1 would overwrite the state byte; the link record always
    // follows at least the format UUID item.
    if (!bytes || length < 1 || position < 2 ||
        position - 1 + uint64_t(length) > uint64_t(Sdf::HeaderAreaSize))
        return Fail();
    return WriteBytesAt(qint64(position - 1), bytes, length);
}

int SdfWriter::Complete()
{
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        return -1;
    // The background syncs end first, so that none runs after the state byte below and the
    // sync before it is the one that declares the data whole; what they put on the disk (the
    // header included, under an incomplete state byte) only leaves less for it. A sync or a
    // write-out of theirs that the disk refused counts as that sync's failure.
    const bool handedOver = m_writeBack.Stop();
    // An append that failed before it touched the header is undone: the
    // bytes past the old end go, and the file is complete again as it was;
    // the caller still learns of the failure. A new file, or a header that
    // may be half written, keeps its incomplete state byte.
    const bool restore = m_failed && m_appending && !m_headerTouched;
    if (restore)
        m_file.resize(m_appendStart);
    int result = -1;
    if (!m_failed || restore) {
        // Every block, section and the header on the disk before the byte that declares them
        // whole, and that byte before the file is handed on (renamed to its name, read by a
        // client): a lost machine leaves a file that reads as incomplete, or a whole one.
        const char state = char(Sdf::StateComplete);
        const bool written = VelDurable::SyncData(m_file.handle()) && handedOver && m_file.seek(0) &&
                             m_file.write(&state, 1) == 1 && m_file.flush() &&
                             VelDurable::SyncData(m_file.handle());
        if (!m_failed && written)
            result = 0;
        else
            m_failed = true;
    }
    ReleaseReserve();
    m_file.close();
    return result;
}

int SdfWriter::Close(const SdfCloseOptions& options)
{
    QList<uint64_t> indexOffsets;
    uint64_t infoOffset = 0;
    uint64_t timestampOffset = 0;
    if (options.index) {
        uint64_t offset = 0;
        if (WriteIndex(&offset) == 0)
            indexOffsets.append(offset);
    }
    if (options.info)
        WriteInfo(&infoOffset);
    if (options.timestamps)
        WriteTimestamps(&timestampOffset);

    SdfHeaderBuilder builder;
    builder.SetIndexOffsets(indexOffsets);
    builder.SetInfoOffset(infoOffset);
    builder.SetTimestampOffset(timestampOffset);
    int len = 0;
    // A failed append keeps the header it had.
    if (options.header && !(m_appending && HasFailed())) {
        SdfHeaderBuilder::Flags flags;
        flags.formatUuid = flags.version = flags.indexLinks = flags.info = true;
        const uint8_t* header = builder.Build(flags, &len);
        if (header)
            WriteHeader(header, len);
        else
            MarkFailed();
    }
    // Never link a header to a section that did not reach the file whole.
    if (options.indexLink && !HasFailed()) {
        SdfHeaderBuilder::Flags flags;
        flags.indexLinks = true;
        const uint8_t* link = builder.Build(flags, &len);
        if (link)
            WriteAt(options.linkPosition, link, len);
        else
            MarkFailed();
    }
    return Complete();
}

uint64_t SdfWriter::EndPosition() const
{
    QMutexLocker lock(&m_mutex);
    return m_endPosition;
}

bool SdfWriter::IsOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen();
}

bool SdfWriter::HasFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_failed;
}
