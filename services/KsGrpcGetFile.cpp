#include "services/KsGrpcGetFile.h"

#include "proto/ZelGrpc.grpc.pb.h"
#include "server/KsErrorCodes.h"
#include "services/KsClientPath.h"
#include "services/KsGzip.h"
#include "services/WriteWorker.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// How often a reader waiting for room in the send order looks whether the sender has ended.
constexpr int kSlotPollMs = 20;

bool IsInside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root + '/');
}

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
    VelResV<QString> mapped = MapClientPathToServer(fileName);
    if (mapped.HasError()) {
        res.Append(mapped);
        return res;
    }
    const QString path = mapped.getValue();
    const QFileInfo info(path);
    if (!info.exists()) {
        res.AddEntry(KsErr::RemoteFileNotFound, QString("Remote %1 %2 was not found.").arg("file", fileName));
        return res;
    }
    if (!info.isDir())
        return DownloadOne(path, writer);

    // Links are not followed into folders; a linked file is sent only when it stays below
    // the home root.
    const QString home = QFileInfo(KsHomeRoot()).canonicalFilePath();
    QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo fileInfo = it.fileInfo();
        if (fileInfo.isSymLink() && !IsInside(fileInfo.canonicalFilePath(), home))
            continue;
        if (res.HasError() || isAborted())
            break;
        res.Append(DownloadOne(file, writer));
    }
    return res;
}

VelRes KsGrpcGetFile::DownloadOne(const QString& serverPath, Writer* writer)
{
    VelRes res;
    const QString clientName = MapServerPathToClient(serverPath);
    QFile file(serverPath);
    if (!file.exists()) {
        res.AddEntry(KsErr::RemoteFileNotFound, QString("Remote file %1 was not found.").arg(clientName));
        return res;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        res.AddEntry(KsErr::RemoteFileOpenFailed, QString("Failed to open remote file %1.").arg(clientName));
        return res;
    }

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
