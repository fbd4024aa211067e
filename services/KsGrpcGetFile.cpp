#include "services/KsGrpcGetFile.h"

#include "base/VelPrintable.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "server/KsErrorCodes.h"
#include "services/KsGzip.h"
#include "services/KsHomeFs.h"
#include "services/RemoteFileIo.h"
#include "services/WriteWorker.h"

#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// How often a reader waiting for room in the send order looks whether the sender has ended.
constexpr int kSlotPollMs = 20;

} // namespace

KsGrpcGetFile::KsGrpcGetFile(QObject* parent) : QObject(parent)
{
    writeThread.setObjectName(QStringLiteral("WriteWorker"));
}

KsGrpcGetFile::~KsGrpcGetFile()
{
    writeThread.quit();
    writeThread.wait();
}

VelRes KsGrpcGetFile::Download(const QString& fileName, Writer* writer)
{
    VelRes res;
    VelResV<QString> mapped = KsHomeFs::RelativePath(fileName);
    if (mapped.HasError()) {
        res.Append(mapped);
        return res;
    }
    const QString rel = mapped.getValue();
    KsFd target = KsHomeFs::Open(rel, O_RDONLY | O_DIRECTORY);
    if (!target.IsValid() && errno == ENOTDIR)
        return DownloadOne(rel, writer);
    if (!target.IsValid()) {
        if (KsHomeFs::LeadsOutside(errno))
            KsHomeFs::AddOutsideRefusal(res, fileName);
        else
            res.AddEntry(KsErr::RemoteFileNotFound,
                         QString("Remote %1 %2 was not found.").arg("file", VelPrintable(fileName)));
        return res;
    }
    FolderWalk walk;
    struct stat st = {};
    if (::fstat(target.Get(), &st) == 0)
        walk.entered.insert({quint64(st.st_dev), quint64(st.st_ino)});
    DownloadFolder(rel, target.Get(), writer, walk, res);
    if (walk.exceeded)
        res.AddEntry(
            KsErr::FileDownloadFailed,
            QString("The download of %1 stopped after %2 entries: a folder download takes at most %2.")
                .arg(VelPrintable(fileName))
                .arg(RemoteFileIo::ListingEntryBound()));
    return res;
}

void KsGrpcGetFile::DownloadFolder(const QString& rel, int dirFd, Writer* writer, FolderWalk& walk,
                                   VelRes& res)
{
    QStringList names;
    KsHomeFs::Names(dirFd, names);
    for (const QString& name : names) {
        if (name.startsWith('.'))
            continue;
        if (res.HasError() || isAborted() || walk.exceeded)
            return;
        const QString childRel = rel.isEmpty() ? name : rel + '/' + name;
        const QByteArray entry = QFile::encodeName(name);
        struct stat st = {};
        if (::fstatat(dirFd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (++walk.entries > RemoteFileIo::ListingEntryBound()) {
            walk.exceeded = true;
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            // Links are not followed into folders, and a folder is entered only once.
            if (walk.entered.contains({quint64(st.st_dev), quint64(st.st_ino)}))
                continue;
            walk.entered.insert({quint64(st.st_dev), quint64(st.st_ino)});
            KsFd sub(::openat(dirFd, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.IsValid())
                DownloadFolder(childRel, sub.Get(), writer, walk, res);
        } else if (S_ISREG(st.st_mode)) {
            res.Append(DownloadOne(childRel, writer));
        } else if (S_ISLNK(st.st_mode)) {
            // A linked file is sent when it stays below the home root.
            KsFd linked = KsHomeFs::Open(childRel, O_PATH);
            if (linked.IsValid() && ::fstat(linked.Get(), &st) == 0 && S_ISREG(st.st_mode))
                res.Append(DownloadOne(childRel, writer));
        }
    }
}

VelRes KsGrpcGetFile::DownloadOne(const QString& rel, Writer* writer)
{
    VelRes res;
    const QString clientName = QStringLiteral("HOME/") + rel;
    QFile file;
    KsFd fd = KsHomeFs::OpenRegularFile(rel, O_RDONLY);
    if (!fd.IsValid()) {
        if (errno == ENOENT || errno == ENOTDIR)
            res.AddEntry(KsErr::RemoteFileNotFound,
                         QString("Remote file %1 was not found.").arg(VelPrintable(clientName)));
        else
            res.AddEntry(KsErr::RemoteFileOpenFailed,
                         QString("Failed to open remote file %1.").arg(VelPrintable(clientName)));
        return res;
    }
    if (!file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        res.AddEntry(KsErr::RemoteFileOpenFailed,
                     QString("Failed to open remote file %1.").arg(VelPrintable(clientName)));
        return res;
    }
    fd.Release();

    fileSize = file.size();
    bytesRead = 0;
    items.clear();
    queueSlots.reset(new QSemaphore(kInFlight));
    queuedItems.reset(new QSemaphore(0));
    worker = new WriteWorker(this, writer);
    worker->moveToThread(&writeThread);
    connect(this, &KsGrpcGetFile::StartWriteWorker, worker, &WriteWorker::WriteThread);
    writeThread.start(QThread::InheritPriority);
    emit StartWriteWorker();

    zelGrpc::DownloadFileReply first;
    first.set_filename(clientName.toStdString());
    first.set_startoffile(true);
    first.set_success(true);
    writer->Write(first);

    bool last = false;
    while (!last) {
        if (isAborted()) {
            QueueClosing(KsDownloadItem::Aborted);
            break;
        }
        QByteArray buffer = TakeBuffer();
        const qint64 want = qMin(kChunkSize, fileSize - bytesRead);
        last = want == fileSize - bytesRead;
        const qint64 got = want > 0 ? file.read(buffer.data(), want) : 0;
        if (got != want) {
            // The file shrank or failed under us: what the client has is incomplete.
            {
                QMutexLocker lock(&poolMutex);
                freeBuffers.append(buffer);
            }
            poolPermits.release();
            res.AddEntry(KsErr::RemoteFileReadFailed,
                         QString("Failed to read %1 bytes from file %2.").arg(want).arg(clientName));
            QueueClosing(KsDownloadItem::Failed);
            break;
        }
        bytesRead += got;
        if (!QueueChunk(std::move(buffer), got, last))
            break;
    }

    worker->WaitFinished();
    res.Append(worker->getResult());
    writeThread.quit();
    if (!writeThread.wait(1000)) {
        writeThread.terminate();
        writeThread.wait(1000);
    }
    delete worker;
    worker = nullptr;
    // Chunks still queued after an abort are dropped, but their tasks use this object's
    // buffers and must end first.
    QList<KsDownloadItem> left;
    {
        QMutexLocker lock(&queueMutex);
        left.swap(items);
    }
    for (KsDownloadItem& item : left)
        item.future.waitForFinished();
    file.close();
    return res;
}

QByteArray KsGrpcGetFile::TakeBuffer()
{
    poolPermits.acquire();
    QMutexLocker lock(&poolMutex);
    if (!freeBuffers.isEmpty())
        return freeBuffers.takeFirst();
    return QByteArray(int(kChunkSize), Qt::Uninitialized);
}

KsCompressedChunk KsGrpcGetFile::Compress(QByteArray buffer, qint64 size, bool last)
{
    KsCompressedChunk chunk;
    chunk.size = quint32(size);
    chunk.last = last;
    chunk.ok = KsGzipCompress(buffer.constData(), size, chunk.data, &chunk.error);
    {
        QMutexLocker lock(&poolMutex);
        freeBuffers.append(std::move(buffer));
    }
    poolPermits.release();
    return chunk;
}

bool KsGrpcGetFile::QueueChunk(QByteArray buffer, qint64 size, bool last)
{
    // The sender ends early after an abort or a lost client; then nobody frees a slot.
    while (!queueSlots->tryAcquire(1, kSlotPollMs)) {
        if (worker->isFinished()) {
            {
                QMutexLocker lock(&poolMutex);
                freeBuffers.append(buffer);
            }
            poolPermits.release();
            return false;
        }
    }
    KsDownloadItem item;
    // Moved all the way, so that the buffer is not shared when it comes back to the free
    // list and the next read into it need not copy it.
    item.future = QtConcurrent::run(QThreadPool::globalInstance(),
                                    [this, buffer = std::move(buffer), size, last]() mutable {
                                        return Compress(std::move(buffer), size, last);
                                    });
    {
        QMutexLocker lock(&queueMutex);
        items.append(item);
    }
    queuedItems->release();
    return true;
}

void KsGrpcGetFile::QueueClosing(KsDownloadItem::Kind kind)
{
    KsDownloadItem item;
    item.kind = kind;
    {
        QMutexLocker lock(&queueMutex);
        items.append(item);
    }
    queuedItems->release();
}

KsDownloadItem KsGrpcGetFile::WaitNextItem()
{
    queuedItems->acquire();
    QMutexLocker lock(&queueMutex);
    return items.first();
}

void KsGrpcGetFile::DropFirstItem()
{
    KsDownloadItem item;
    {
        QMutexLocker lock(&queueMutex);
        item = items.takeFirst();
    }
    if (item.kind == KsDownloadItem::Chunk)
        queueSlots->release();
}
