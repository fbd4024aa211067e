/*
 * Streams a file, or the files below a folder, to an RPC client as gzipped chunks. Download
 * resolves the name, and each file then runs through DownloadOne, whose loop reads into a pooled
 * buffer and has QueueChunk start the compression and append the job to the send order. The sender
 * takes jobs from the front and waits for each, so chunks leave in file order even when a later
 * one is compressed first. The state of the current file lives in members, so files go one after
 * another and an object can serve one Download at a time.
 */
#include "services/KsGrpcGetFile.h"

#include "base/VelPrintable.h"
#include "base/VelWorker.h"
#include "common/KsErrorCodes.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "services/KsGzip.h"
#include "services/KsHomeFs.h"
#include "services/RemoteFileIo.h"
#include "services/WriteWorker.h"

#include <QFile>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>

void KsChunkJob::Finish(KsCompressedChunk result)
{
    std::lock_guard<std::mutex> lock(mutex);
    chunk = std::move(result);
    done = true;
    finished.notify_all();
}

KsCompressedChunk KsChunkJob::Take()
{
    std::unique_lock<std::mutex> lock(mutex);
    VelWaitUntil(
        finished, lock, [this] { return done; }, "the compression of a download chunk");
    // done stays true, so a second Take does not block but yields a chunk whose contents have
    // already been moved out.
    return std::move(chunk);
}

KsGrpcGetFile::KsGrpcGetFile(QObject* parent) : QObject(parent) {}

KsGrpcGetFile::~KsGrpcGetFile() = default;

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
    // ENOTDIR also comes back when a folder in the middle of the path is really a file;
    // DownloadOne then fails to open it and reports it as not found.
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
        // walk and res are shared by all depths, so an error, an abort or a reached bound inside a
        // subfolder also ends the loops of the folders above it.
        if (res.HasError() || isAborted() || walk.exceeded)
            return;
        const QString childRel = rel.isEmpty() ? name : rel + '/' + name;
        const QByteArray entry = QFile::encodeName(name);
        struct stat st = {};
        if (::fstatat(dirFd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Folders and links count as well as files, hidden names do not. With a bound of 3, the
        // fourth entry sets exceeded and is not sent, while files sent before it stay with the
        // client.
        if (++walk.entries > RemoteFileIo::ListingEntryBound()) {
            walk.exceeded = true;
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            // Links are not followed into folders, and a folder is entered only once.
            if (walk.entered.contains({quint64(st.st_dev), quint64(st.st_ino)}))
                continue;
            walk.entered.insert({quint64(st.st_dev), quint64(st.st_ino)});
            // O_NOFOLLOW covers a folder replaced by a link since the fstatat: the open fails and
            // the entry is skipped.
            KsFd sub(::openat(dirFd, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.IsValid())
                DownloadFolder(childRel, sub.Get(), writer, walk, res);
        } else if (S_ISREG(st.st_mode)) {
            res.Append(DownloadOne(childRel, writer));
        } else if (S_ISLNK(st.st_mode)) {
            // A linked file is sent when it stays below the home root.
            KsFd linked = KsHomeFs::Open(childRel, O_PATH);
            // st is filled again, now for the link's target: a link to a folder fails the S_ISREG
            // test and is skipped.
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
    // The QFile closes the descriptor from here on, so fd must give it up or it would be closed
    // twice. On the failed open above, fd still owns it.
    fd.Release();

    // The size is taken once and the loop reads exactly that much; data appended to the file later
    // is not sent.
    fileSize = file.size();
    bytesRead = 0;
    {
        // In a folder download the previous file left senderEnded true, which would make the first
        // QueueChunk refuse its chunk.
        std::lock_guard<std::mutex> lock(queueMutex);
        items.clear();
        chunksQueued = 0;
        senderEnded = false;
    }
    worker = std::make_unique<WriteWorker>(this, writer);
    worker->Start();

    zelGrpc::DownloadFileReply first;
    first.set_filename(clientName.toStdString());
    first.set_startoffile(true);
    first.set_success(true);
    // Written by the reader itself before any item is queued, so the file name reaches the client
    // ahead of the chunks.
    writer->Write(first);

    bool last = false;
    while (!last) {
        if (isAborted()) {
            QueueClosing(KsDownloadItem::Aborted);
            break;
        }
        QByteArray buffer = TakeBuffer();
        const qint64 want = qMin(kChunkSize, fileSize - bytesRead);
        // A file of 2621440 bytes gives wants of 1048576, 1048576 and 524288, the third being
        // last. One of 2097152 bytes ends with its second full chunk, and an empty file still
        // queues one chunk of size 0 marked last, so the client sees its end.
        last = want == fileSize - bytesRead;
        const qint64 got = want > 0 ? file.read(buffer.data(), want) : 0;
        if (got != want) {
            // The file shrank or failed under us: what the client has is incomplete.
            PutBuffer(std::move(buffer));
            res.AddEntry(KsErr::RemoteFileReadFailed,
                         QString("Failed to read %1 bytes from file %2.").arg(want).arg(clientName));
            QueueClosing(KsDownloadItem::Failed);
            break;
        }
        bytesRead += got;
        if (!QueueChunk(std::move(buffer), got, last))
            break;
    }

    {
        // The sender's result is read and the worker stopped only after SenderEnded has run, so a
        // sender must call it on every way out, including after a failed write.
        std::unique_lock<std::mutex> lock(queueMutex);
        VelWaitUntil(
            queueChanged, lock, [this] { return senderEnded; }, "the sender of a download");
    }
    res.Append(worker->getResult());
    worker->Stop();
    worker.reset();
    // Chunks still queued after an abort are dropped, but their tasks use this object's
    // buffers and must end first.
    QList<KsDownloadItem> left;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        left.swap(items);
    }
    // Finish runs after Compress has returned the buffer, so once Take returns, that task no
    // longer touches this object. The wait is done outside queueMutex.
    for (KsDownloadItem& item : left) {
        if (item.job)
            item.job->Take();
    }
    file.close();
    return res;
}

// A new buffer is made only when the free list is empty and fewer than kInFlight are out, which
// keeps the total within the limit. Each buffer taken must come back through PutBuffer, or the
// limit shrinks for the files that follow.
QByteArray KsGrpcGetFile::TakeBuffer()
{
    std::unique_lock<std::mutex> lock(poolMutex);
    VelWaitUntil(
        bufferBack, lock, [this] { return buffersOut < kInFlight; }, "a free download buffer");
    ++buffersOut;
    if (!freeBuffers.isEmpty())
        return freeBuffers.takeFirst();
    return QByteArray(int(kChunkSize), Qt::Uninitialized);
}

void KsGrpcGetFile::PutBuffer(QByteArray buffer)
{
    std::lock_guard<std::mutex> lock(poolMutex);
    freeBuffers.append(std::move(buffer));
    --buffersOut;
    bufferBack.notify_one();
}

// Runs on a pool thread. The buffer goes back before the compressed data is sent, so the buffer
// limit alone would not bound the chunks waiting for the sender; chunksQueued does that. A failure
// travels in ok and error.
KsCompressedChunk KsGrpcGetFile::Compress(QByteArray buffer, qint64 size, bool last)
{
    KsCompressedChunk chunk;
    chunk.size = quint32(size);
    chunk.last = last;
    chunk.ok = KsGzipCompress(buffer.constData(), size, chunk.data, &chunk.error);
    PutBuffer(std::move(buffer));
    return chunk;
}

bool KsGrpcGetFile::QueueChunk(QByteArray buffer, qint64 size, bool last)
{
    {
        // The sender ends early after an abort or a lost client; then nobody frees a slot.
        std::unique_lock<std::mutex> lock(queueMutex);
        VelWaitUntil(
            queueChanged, lock, [this] { return chunksQueued < kInFlight || senderEnded; },
            "room in the send order of a download");
        if (senderEnded) {
            // Unlocked first so that poolMutex is not taken while queueMutex is held.
            lock.unlock();
            PutBuffer(std::move(buffer));
            return false;
        }
        ++chunksQueued;
    }
    KsDownloadItem item;
    item.job = std::make_shared<KsChunkJob>();
    // Moved all the way, so that the buffer is not shared when it comes back to the free
    // list and the next read into it need not copy it.
    QThreadPool::globalInstance()->start(
        [this, job = item.job, buffer = std::move(buffer), size, last]() mutable {
            job->Finish(Compress(std::move(buffer), size, last));
        });
    // The job is shared by the task and the item, so it does not matter whether the task finishes
    // before or after the item is queued.
    QueueItem(std::move(item));
    return true;
}

// A closing item takes no slot, so it can be queued without waiting even when kInFlight chunks are
// pending, and it stands behind them.
void KsGrpcGetFile::QueueClosing(KsDownloadItem::Kind kind)
{
    KsDownloadItem item;
    item.kind = kind;
    QueueItem(std::move(item));
}

void KsGrpcGetFile::QueueItem(KsDownloadItem item)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        items.append(std::move(item));
    }
    // One opening for each item, made after the item is in the list, so the sender finds it there.
    worker->Open();
}

// Needs a non-empty list. The item is copied and stays in place, so its chunk keeps its slot until
// DropFirstItem.
KsDownloadItem KsGrpcGetFile::FirstItem()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return items.first();
}

void KsGrpcGetFile::DropFirstItem()
{
    // Declared outside the lock, so a job's last reference, with its compressed data, is released
    // after the mutex.
    KsDownloadItem item;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        item = items.takeFirst();
        if (item.kind == KsDownloadItem::Chunk)
            --chunksQueued;
    }
    queueChanged.notify_all();
}

// Wakes the reader wherever it waits on the send order: for room in QueueChunk, which then returns
// false, or at the end of DownloadOne.
void KsGrpcGetFile::SenderEnded()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    senderEnded = true;
    queueChanged.notify_all();
}
