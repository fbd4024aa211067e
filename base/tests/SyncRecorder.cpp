#include "base/tests/SyncRecorder.h"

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
bool recording = false; // under mutex
QList<Sync> syncs;      // under mutex
QString watchedFolder;  // under mutex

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
    syncs.append(sync);
}

} // namespace

SyncRecorder::SyncRecorder()
{
    std::lock_guard<std::mutex> lock(mutex);
    syncs.clear();
    watchedFolder.clear();
    recording = true;
}

SyncRecorder::~SyncRecorder()
{
    std::lock_guard<std::mutex> lock(mutex);
    recording = false;
    syncs.clear();
    watchedFolder.clear();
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
    // As the kernel names it: the folder's links resolved (the file may be gone by now).
    const QFileInfo info(path);
    const QString wanted = QFileInfo(info.absolutePath()).canonicalFilePath() + "/" + info.fileName();
    QList<Sync> of;
    for (const Sync& sync : Syncs()) {
        if (sync.path == wanted)
            of.append(sync);
    }
    return of;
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
