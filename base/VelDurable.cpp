#include "base/VelDurable.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelDurable {

namespace {

std::atomic<bool> syncing{true};
std::atomic<qint64> writeBackStep{kDefaultWriteBackStep};

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    return true;
}

enum class RangeWait
{
    No,  // start the writing of the range's dirty pages and return
    Yes, // and wait until they are written (as are those being written already)
};

// The one place that asks the kernel to write a range of a file's page cache out. Not a sync:
// neither the file's size nor the disk's cache is part of it.
void WriteOutRange(int fd, qint64 from, qint64 length, RangeWait wait)
{
#if defined(__linux__)
    unsigned int flags = SYNC_FILE_RANGE_WRITE;
    if (wait == RangeWait::Yes)
        flags |= SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER;
    int rc;
    do {
        rc = ::sync_file_range(fd, off64_t(from), off64_t(length), flags);
    } while (rc != 0 && errno == EINTR);
    // A failure leaves the bytes to the final sync, which reports what the disk refused.
    (void)rc;
#else
    (void)fd;
    (void)from;
    (void)length;
    (void)wait;
#endif
}

} // namespace

bool SyncData(int fd)
{
    if (!syncing)
        return true;
    int rc;
    do {
        rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncData(const QString& path)
{
    if (!syncing)
        return true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = SyncData(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool SyncFolder(const QString& folder)
{
    if (!syncing)
        return true;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    errno = error;
    return rc == 0;
}

bool RenameOver(const QString& from, const QString& to, QString* why)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        if (why)
            *why = ErrnoText(errno);
        return false;
    }
    const QString folder = QFileInfo(to).absolutePath();
    if (!SyncFolder(folder)) {
        if (why)
            *why = QString("the rename is in place, but its folder %1 could not be synced: %2")
                       .arg(folder, ErrnoText(errno));
        return false;
    }
    return true;
}

WriteResult WriteWhole(const QString& path, const QByteArray& bytes, Links links, int mode)
{
    QString target = path;
    if (links == Links::Follow) {
        const QFileInfo info(path);
        if (info.isSymLink())
            target = info.symLinkTarget();
    }
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old;
    if (mode < 0 && ::lstat(targetName.constData(), &old) == 0 && S_ISREG(old.st_mode))
        mode = int(old.st_mode & 07777);

    // Beside the target, so that the rename stays in one file system; a name of its own, so
    // that two writers never share the file.
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tempName = targetName + ".new-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return WriteResult::NotCreated;
    // A mode that cannot be given (a set-id bit of someone else's file) leaves the default.
    if (mode >= 0)
        (void)::fchmod(fd, mode_t(mode));
    const bool written = WriteAll(fd, bytes) && SyncData(fd);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(tempName.constData());
        return WriteResult::NotWritten;
    }
    if (!RenameOver(QFile::decodeName(tempName), target)) {
        // Gone already where only the folder's sync failed.
        ::unlink(tempName.constData());
        return WriteResult::NotWritten;
    }
    return WriteResult::Written;
}

void SetSyncing(bool on)
{
    syncing = on;
}

void SetWriteBackStep(qint64 bytes)
{
    writeBackStep = bytes;
}

qint64 WriteBackStep()
{
    return writeBackStep;
}

void WriteBack::Start(int fd, qint64 from)
{
    m_fd = fd;
    m_step = writeBackStep;
    m_handed = m_waited = from;
}

void WriteBack::Written(qint64 end)
{
    if (m_fd < 0 || m_step <= 0 || !syncing || end - m_handed < m_step)
        return;
    const qint64 upTo = m_handed + (end - m_handed) / m_step * m_step;
    WriteOutRange(m_fd, m_handed, upTo - m_handed, RangeWait::No);
    m_handed = upTo;
    const qint64 behind = m_handed - kWaitBehindSteps * m_step;
    if (behind > m_waited) {
        WriteOutRange(m_fd, m_waited, behind - m_waited, RangeWait::Yes);
        m_waited = behind;
    }
}

} // namespace VelDurable
