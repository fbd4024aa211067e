#include "base/tests/SyncRecorder.h"

#include "base/VelDurable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace synctest {
namespace {

std::mutex mutex;
bool recording = false;    // under mutex
QList<Sync> syncs;         // under mutex
QString watchedFolder;     // under mutex
QList<WriteOut> writeOuts; // under mutex
int noted = 0;             // under mutex

QString PathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
}

void Note(int fd)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!recording)
        return;
    Sync sync;
    sync.path = PathOf(fd);
    if (!watchedFolder.isEmpty())
        sync.watched = QDir(watchedFolder).entryList(QDir::Files | QDir::Hidden);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        sync.folder = true;
        for (const QFileInfo& entry : QDir(sync.path).entryInfoList(QDir::Files | QDir::Hidden))
            sync.entries.insert(entry.fileName(), entry.size());
    } else {
        sync.size = qint64(st.st_size);
        QFile file(sync.path);
        char first = 0;
        if (file.open(QIODevice::ReadOnly) && file.read(&first, 1) == 1)
            sync.firstByte = int(uint8_t(first));
    }
    sync.order = ++noted;
    syncs.append(sync);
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
    return QFileInfo(info.absolutePath()).canonicalFilePath() + "/" + info.fileName();
}

} // namespace

SyncRecorder::SyncRecorder()
{
    std::lock_guard<std::mutex> lock(mutex);
    syncs.clear();
    watchedFolder.clear();
    writeOuts.clear();
    recording = true;
}

SyncRecorder::~SyncRecorder()
{
    std::lock_guard<std::mutex> lock(mutex);
    recording = false;
    syncs.clear();
    watchedFolder.clear();
    writeOuts.clear();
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

QStringList WriteBackFaults(const QList<WriteOut>& outs, qint64 from, qint64 step, int maxSteps,
                            qint64 finalSize)
{
    QStringList faults;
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
        if (out.size - handed >= step)
            faults << at + ": a whole written step left behind";
    }
    if (finalSize >= 0 && finalSize - handed >= step)
        faults << QString("the file ended at %1 with only %2 handed over").arg(finalSize).arg(handed);
    return faults;
}

} // namespace synctest

extern "C" int fsync(int fd)
{
    synctest::Note(fd);
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    synctest::Note(fd);
    return int(::syscall(SYS_fdatasync, fd));
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags)
{
    synctest::NoteRange(fd, qint64(offset), qint64(nbytes), flags);
    return int(::syscall(SYS_sync_file_range, fd, offset, nbytes, flags));
}
