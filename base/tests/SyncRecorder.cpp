/*
 * Defines fsync, fdatasync and sync_file_range in place of the C library's, notes each call while
 * a SyncRecorder is recording, and passes it on to the kernel. Note, NoteEnd and NoteRange fill
 * shared lists under one mutex; the recorder's methods hand out copies, wait for a path's syncs,
 * and hold or fail those of a named thread. One counter numbers starts, ends and range calls, so
 * their order can be compared across threads. The two fault functions at the end check such lists
 * and return a text for each broken rule.
 */
#include "base/tests/SyncRecorder.h"

#include "base/VelDurable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace synctest {
namespace {

// Long enough for a loaded sanitizer build; only a fault of the code tested waits this long.
constexpr std::chrono::seconds kGuard{60};

std::mutex mutex;
std::condition_variable changed; // a sync noted or released, under mutex
bool recording = false;          // under mutex
int recorder = 0;                // under mutex: counts the recorders, so that a sync ends in its own
QList<Sync> syncs;               // under mutex
QString watchedFolder;           // under mutex
QList<WriteOut> writeOuts;       // under mutex
// Never reset, and raised before use, so a number is at least 1 and an end of 0 can stand for a
// sync still running.
int noted = 0;                   // under mutex
QString heldThread;              // under mutex: empty when none is held
bool heldTooLong = false;        // under mutex
QString failingThread;           // under mutex: empty when none fails

QString PathOf(int fd)
{
    // Linux shows each open descriptor as a link under /proc/self/fd whose target is the file's
    // path.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink writes no terminating zero, so the length n has to be passed on.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

QString ThreadName()
{
    // Linux keeps at most 15 characters of a thread name and a zero; Hold and FailOn compare with
    // the name cut to that length.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromLocal8Bit(name);
}

// Where a sync that began was noted, so that its end can be: its recorder and its index; and
// whether it is to fail.
struct Noted
{
    int recorder = -1;
    int index = -1;
    bool fails = false;
};

Noted Note(int fd)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The default Noted has index -1, so NoteEnd ignores it, and the sync is neither held nor
    // failed.
    if (!recording)
        return {};
    Sync sync;
    sync.thread = ThreadName();
    sync.path = PathOf(fd);
    if (!watchedFolder.isEmpty())
        sync.watched = QDir(watchedFolder).entryList(QDir::Files | QDir::Hidden);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Syncing a folder makes the names in it durable, so the files it holds at this moment are
        // noted with their sizes.
        sync.folder = true;
        for (const QFileInfo& entry : QDir(sync.path).entryInfoList(QDir::Files | QDir::Hidden))
            sync.entries.insert(entry.fileName(), entry.size());
    } else {
        sync.size = qint64(st.st_size);
        // Opened anew by its path, so that reading does not move the file position of fd.
        QFile file(sync.path);
        char first = 0;
        // The cast keeps a byte such as 0xFF at 255 where char is signed.
        if (file.open(QIODevice::ReadOnly) && file.read(&first, 1) == 1)
            sync.firstByte = int(uint8_t(first));
    }
    sync.order = ++noted;
    syncs.append(sync);
    // Settled before the wait below, which frees the mutex: the list can grow or be cleared
    // meanwhile. Release also clears failingThread, yet a sync already held still fails.
    const Noted at{recorder, int(syncs.size()) - 1, !failingThread.isEmpty() && sync.thread == failingThread};
    // Comes before the hold, so that WaitForSyncs can see a sync that is being held.
    changed.notify_all();
    // The hold comes before the system call, so the real sync has not begun. Release or the end of
    // the recorder lets it go; after kGuard it goes on by itself and heldTooLong is set.
    if (!heldThread.isEmpty() && sync.thread == heldThread) {
        const auto until = std::chrono::steady_clock::now() + kGuard;
        if (!changed.wait_until(lock, until,
                                [&] { return heldThread != sync.thread || recorder != at.recorder; }))
            heldTooLong = true;
    }
    return at;
}

void NoteEnd(const Noted& at)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A sync that outlasts its recorder finds another number here, and its end is dropped instead
    // of landing in the next recorder's list.
    if (recording && at.recorder == recorder && at.index >= 0 && at.index < syncs.size())
        syncs[at.index].ended = ++noted;
}

void NoteRange(int fd, qint64 offset, qint64 length, unsigned int flags)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!recording)
        return;
    WriteOut out;
    out.path = PathOf(fd);
    out.offset = offset;
    out.length = length;
    // Either wait flag marks a call that waits for bytes to be written; WriteBackFaults takes the
    // others as handing bytes over.
    out.waited = (flags & (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER)) != 0;
    struct stat st;
    if (::fstat(fd, &st) == 0)
        out.size = qint64(st.st_size);
    out.order = ++noted;
    writeOuts.append(out);
}

// As the kernel names it: the folder's links resolved (the file may be gone by now).
QString KernelName(const QString& path)
{
    const QFileInfo info(path);
    // Only the folder is resolved, because canonicalFilePath gives an empty string for a file that
    // no longer exists.
    return QFileInfo(info.absolutePath()).canonicalFilePath() + "/" + info.fileName();
}

} // namespace

SyncRecorder::SyncRecorder()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++recorder;
    syncs.clear();
    watchedFolder.clear();
    writeOuts.clear();
    heldThread.clear();
    heldTooLong = false;
    failingThread.clear();
    recording = true;
}

SyncRecorder::~SyncRecorder()
{
    std::lock_guard<std::mutex> lock(mutex);
    recording = false;
    // The changed number also makes the condition of a held sync true, so the notification below
    // frees it.
    ++recorder;
    syncs.clear();
    watchedFolder.clear();
    writeOuts.clear();
    heldThread.clear();
    failingThread.clear();
    changed.notify_all();
}

QList<Sync> SyncRecorder::Syncs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return syncs;
}

void SyncRecorder::Watch(const QString& folder)
{
    std::lock_guard<std::mutex> lock(mutex);
    watchedFolder = folder;
}

QList<Sync> SyncRecorder::Of(const QString& path) const
{
    const QString wanted = KernelName(path);
    QList<Sync> of;
    // Syncs() locks the mutex itself; it is not recursive, so it must not be held here.
    for (const Sync& sync : Syncs()) {
        if (sync.path == wanted)
            of.append(sync);
    }
    return of;
}

QList<WriteOut> SyncRecorder::WriteOuts() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return writeOuts;
}

QList<WriteOut> SyncRecorder::WriteOutsOf(const QString& path) const
{
    const QString wanted = KernelName(path);
    std::lock_guard<std::mutex> lock(mutex);
    QList<WriteOut> of;
    for (const WriteOut& out : writeOuts) {
        if (out.path == wanted)
            of.append(out);
    }
    return of;
}

bool SyncRecorder::WaitForSyncs(const QString& path, int count) const
{
    const QString wanted = KernelName(path);
    std::unique_lock<std::mutex> lock(mutex);
    // Syncs count from their start, held ones included. False means that kGuard passed with fewer
    // than count.
    return changed.wait_for(lock, kGuard, [&] {
        return std::count_if(syncs.begin(), syncs.end(), [&](const Sync& s) { return s.path == wanted; }) >=
               count;
    });
}

void SyncRecorder::Hold(const QString& thread)
{
    std::lock_guard<std::mutex> lock(mutex);
    heldThread = thread;
}

void SyncRecorder::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    heldThread.clear();
    failingThread.clear();
    changed.notify_all();
}

bool SyncRecorder::HeldTooLong() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return heldTooLong;
}

void SyncRecorder::FailOn(const QString& thread)
{
    // The named thread's syncs still reach the kernel, but their callers get -1 with EIO.
    std::lock_guard<std::mutex> lock(mutex);
    failingThread = thread;
}

QStringList BackgroundSyncFaults(const QList<Sync>& syncs, qint64 from, qint64 step, int everySteps,
                                 int finalSyncs)
{
    QStringList faults;
    const QString background = QString::fromLatin1(VelDurable::WriteBack::kThreadName);
    QList<int> own;
    for (const Sync& sync : syncs) {
        if (sync.thread != background)
            own.append(sync.order);
    }
    if (own.size() < finalSyncs)
        faults << QString("%1 syncs of the writer's own, not %2 at the end").arg(own.size()).arg(finalSyncs);
    // Note appends in rising order, so own is sorted. With own orders 3, 9 and 12 and finalSyncs
    // 2, finalFrom is 9. INT_MAX switches the check off when there are too few syncs or none is
    // expected.
    const int finalFrom = own.size() >= finalSyncs && finalSyncs > 0 ? own[own.size() - finalSyncs] : INT_MAX;
    qint64 k = 0;
    for (const Sync& sync : syncs) {
        if (sync.thread != background)
            continue;
        // With from 0, step 100 and everySteps 4, the first background sync needs a file size of
        // at least 400, the second 800.
        ++k;
        const QString at = QString("background sync %1 (file size %2)").arg(k).arg(sync.size);
        if (everySteps <= 0)
            faults << at + ": none is asked for";
        else if (sync.size < from + k * everySteps * step)
            faults << at + QString(": before the writer handed over another %1 steps").arg(everySteps);
        if (sync.ended == 0)
            faults << at + ": still running";
        // The end is tested too: a background sync that began in time may still overlap the final
        // ones.
        if (sync.order > finalFrom || sync.ended > finalFrom)
            faults << at + ": not ended before the writer's final syncs began";
    }
    return faults;
}

QStringList WriteBackFaults(const QList<WriteOut>& outs, qint64 from, qint64 step, int maxSteps,
                            qint64 finalSize)
{
    QStringList faults;
    // Two marks move through the file: handed is the end of the bytes given to write-out, waited
    // the end of those waited for.
    qint64 handed = from;
    qint64 waited = from;
    for (const WriteOut& out : outs) {
        const QString at =
            QString("range %1+%2 (file size %3)").arg(out.offset).arg(out.length).arg(out.size);
        if (out.waited) {
            if (out.offset != waited)
                faults
                    << at + QString(": a wait that does not start where the last one ended, %1").arg(waited);
            if (out.offset + out.length > handed - VelDurable::WriteBack::kWaitBehindSteps * step)
                faults << at + QString(": waited for while too close to the writer, with %1 handed over")
                                   .arg(handed);
            // The mark follows the range as it was, even a faulty one, so that one slip is not
            // reported again for each range after it.
            waited = out.offset + out.length;
            continue;
        }
        if (out.offset != handed)
            faults << at + QString(": does not start where the bytes handed over end, %1").arg(handed);
        if (out.length <= 0 || out.length % step != 0)
            faults << at + ": not whole steps";
        if (out.length > maxSteps * step)
            faults << at + ": more than a step of a growing file at once";
        if (out.offset + out.length > out.size)
            faults << at + ": beyond the bytes written";
        handed = out.offset + out.length;
        // With step 100 and a file size of 250, handing over up to 200 leaves 50, which may wait;
        // stopping at 100 leaves 150 and is a fault.
        if (out.size - handed >= step)
            faults << at + ": a whole written step left behind";
    }
    // A negative finalSize skips this check; a tail shorter than one step may remain.
    if (finalSize >= 0 && finalSize - handed >= step)
        faults << QString("the file ended at %1 with only %2 handed over").arg(finalSize).arg(handed);
    return faults;
}

} // namespace synctest

extern "C" int fsync(int fd)
{
    const synctest::Noted at = synctest::Note(fd);
    // The raw system call is needed, as a call to fsync would come back to this function.
    const int rc = int(::syscall(SYS_fsync, fd));
    // Saved because the locking and list work in NoteEnd may change errno before the caller reads
    // it.
    const int error = errno;
    synctest::NoteEnd(at);
    errno = at.fails ? EIO : error;
    return at.fails ? -1 : rc;
}

extern "C" int fdatasync(int fd)
{
    const synctest::Noted at = synctest::Note(fd);
    const int rc = int(::syscall(SYS_fdatasync, fd));
    const int error = errno;
    synctest::NoteEnd(at);
    errno = at.fails ? EIO : error;
    return at.fails ? -1 : rc;
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags)
{
    // Noted before the call, so the recorded file size is the one from before the kernel acts.
    synctest::NoteRange(fd, qint64(offset), qint64(nbytes), flags);
    return int(::syscall(SYS_sync_file_range, fd, offset, nbytes, flags));
}
