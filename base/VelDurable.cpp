#include "base/VelDurable.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelDurable {

namespace {

std::atomic<bool> syncing{true};
std::atomic<qint64> writeBackStep{kDefaultWriteBackStep};
std::atomic<int> backgroundSyncSteps{kDefaultBackgroundSyncSteps};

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
// neither the file's size nor the disk's cache is part of it. 0, or the errno of a failure that
// the file's final sync may not report: a write-out that fails is reported once per open file,
// and a wait for the range is such a report. Where a range cannot be handed over (this file,
// this platform), 0: the final sync does it all.
int WriteOutRange(int fd, qint64 from, qint64 length, RangeWait wait)
{
#if defined(__linux__)
    unsigned int flags = SYNC_FILE_RANGE_WRITE;
    if (wait == RangeWait::Yes)
        flags |= SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER;
    int rc;
    do {
        rc = ::sync_file_range(fd, off64_t(from), off64_t(length), flags);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 || errno == EINVAL || errno == ESPIPE || errno == ENOSYS)
        return 0;
    return errno;
#else
    (void)fd;
    (void)from;
    (void)length;
    (void)wait;
    return 0;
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

void SetBackgroundSyncSteps(int steps)
{
    backgroundSyncSteps = steps;
}

int BackgroundSyncSteps()
{
    return backgroundSyncSteps;
}

// The background syncs of one file, on a thread of their own that the first one starts. The
// writer only asks; a sync asked for while one runs is folded into the next, so that at most
// one waits.
struct WriteBack::Syncer
{
    explicit Syncer(int fd) : fd(fd), thread([this] { Run(); }) {}
    ~Syncer() { Finish(); }

    void Ask()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            asked = true;
        }
        wake.notify_one();
    }

    // Runs the sync asked for, if any, and ends the thread. 0, or the errno of the first
    // background sync that failed.
    int Finish()
    {
        if (thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                stopping = true;
            }
            wake.notify_one();
            thread.join();
        }
        return error;
    }

    void Run()
    {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), kThreadName);
#endif
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return asked || stopping; });
            if (!asked)
                return;
            asked = false;
            lock.unlock();
            const bool synced = SyncData(fd);
            const int why = errno;
            lock.lock();
            if (!synced && error == 0)
                error = why != 0 ? why : EIO;
        }
    }

    const int fd;
    std::mutex mutex; // guards the three below
    std::condition_variable wake;
    bool asked = false;
    bool stopping = false;
    int error = 0;      // also read by Finish after the join
    std::thread thread; // last: it starts with the fields above in place
};

WriteBack::WriteBack() = default;

WriteBack::~WriteBack()
{
    Stop();
}

void WriteBack::Start(int fd, qint64 from, FinalSync finalSync)
{
    // The thread of an earlier file ends before this file's may start.
    Stop();
    m_fd = fd;
    m_step = writeBackStep;
    m_handed = m_waited = m_syncAsked = from;
    const int steps = backgroundSyncSteps;
    m_syncEvery = finalSync == FinalSync::Yes && steps > 0 && m_step > 0 ? steps * m_step : 0;
}

bool WriteBack::Stop()
{
    int error = m_error;
    if (m_syncer) {
        const int background = m_syncer->Finish();
        m_syncer.reset();
        if (error == 0)
            error = background;
    }
    m_fd = -1;
    m_error = 0;
    if (error != 0)
        errno = error;
    return error == 0;
}

void WriteBack::AskSync()
{
    if (!m_syncer) {
        try {
            m_syncer = std::make_unique<Syncer>(m_fd);
        } catch (const std::system_error&) {
            // No thread to be had: the final sync does it all.
            m_syncEvery = 0;
            return;
        }
    }
    m_syncer->Ask();
}

void WriteBack::Written(qint64 end)
{
    if (m_fd < 0 || m_step <= 0 || !syncing || end - m_handed < m_step)
        return;
    const qint64 upTo = m_handed + (end - m_handed) / m_step * m_step;
    const int handedError = WriteOutRange(m_fd, m_handed, upTo - m_handed, RangeWait::No);
    if (m_error == 0)
        m_error = handedError;
    m_handed = upTo;
    const qint64 behind = m_handed - kWaitBehindSteps * m_step;
    if (behind > m_waited) {
        const int waitError = WriteOutRange(m_fd, m_waited, behind - m_waited, RangeWait::Yes);
        if (m_error == 0)
            m_error = waitError;
        m_waited = behind;
    }
    if (m_syncEvery > 0 && m_handed - m_syncAsked >= m_syncEvery) {
        m_syncAsked = m_handed - (m_handed - m_syncAsked) % m_syncEvery;
        AskSync();
    }
}

} // namespace VelDurable
