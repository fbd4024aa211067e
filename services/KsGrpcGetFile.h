#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace grpc {
template <class W> class ServerWriterInterface;
} // namespace grpc
namespace zelGrpc {
class DownloadFileReply;
} // namespace zelGrpc

class WriteWorker;

// One compressed chunk of a download, as the compression task yields it.
struct KsCompressedChunk
{
    quint32 size = 0; // uncompressed bytes
    QByteArray data;  // one gzip stream
    bool last = false;
    bool ok = true;
    QString error;
};

// One chunk's compression, run as a task of the global pool; the sender waits for its end.
class KsChunkJob
{
public:
    void Finish(KsCompressedChunk chunk);
    // Waits until the task has finished, and takes its chunk.
    KsCompressedChunk Take();

private:
    std::mutex mutex; // the two fields below
    std::condition_variable finished;
    bool done = false;
    KsCompressedChunk chunk;
};

// One place in a file's send order. Besides chunks the reader queues one closing item when
// it stops early, so the sender always learns that no more chunks come.
struct KsDownloadItem
{
    enum Kind
    {
        Chunk,
        Aborted, // the reader saw the abort flag: send an empty chunk marked aborted
        Failed   // the reader failed: send nothing more
    };
    Kind kind = Chunk;
    std::shared_ptr<KsChunkJob> job; // chunks only
};

// One DownloadFile call: reads a file (or every file below a folder) in 1 MiB chunks, has
// each chunk gzipped on the global thread pool, and lets a WriteWorker on the "WriteWorker"
// thread send the chunks in file order. At most 32 chunk buffers and 32 chunks between
// reading and sending exist at once.
class KsGrpcGetFile : public QObject
{
    Q_OBJECT
public:
    using Writer = grpc::ServerWriterInterface<zelGrpc::DownloadFileReply>;
    static constexpr qint64 kChunkSize = 1048576;
    static constexpr int kInFlight = 32;

    explicit KsGrpcGetFile(QObject* parent = nullptr);
    ~KsGrpcGetFile() override;

    // Runs on the RPC's own thread, never on the pool that compresses the chunks; writer is
    // the RPC's stream.
    VelRes Download(const QString& fileName, Writer* writer);
    // Called from another RPC's thread while Download runs. Never cleared.
    void Abort() { abort.store(true); }
    bool isAborted() const { return abort.load(); }

    // The sender's side of the send order (WriteWorker thread): one item for each opening
    // of its gate.
    KsDownloadItem FirstItem();
    void DropFirstItem();
    // The sender takes nothing more.
    void SenderEnded();
    qint64 getFileSize() const { return fileSize; }

private:
    // What a folder download has been through: each real folder is entered once, and the
    // entries are counted against the listing bound.
    struct FolderWalk
    {
        QSet<QPair<quint64, quint64>> entered; // device and inode
        qint64 entries = 0;
        bool exceeded = false;
    };

    // Every file below the open folder dirFd, whose path below the home root is rel.
    void DownloadFolder(const QString& rel, int dirFd, Writer* writer, FolderWalk& walk, VelRes& res);
    // rel: the file's path below the home root, opened through KsHomeFs.
    VelRes DownloadOne(const QString& rel, Writer* writer);
    // The reader's side; false once the sender has ended and nothing more is taken.
    bool QueueChunk(QByteArray buffer, qint64 size, bool last);
    void QueueClosing(KsDownloadItem::Kind kind);
    void QueueItem(KsDownloadItem item);
    QByteArray TakeBuffer();
    void PutBuffer(QByteArray buffer);
    KsCompressedChunk Compress(QByteArray buffer, qint64 size, bool last);

    std::atomic<bool> abort{false};

    // Chunk buffers, reused; at most kInFlight exist.
    std::mutex poolMutex; // the two fields below
    std::condition_variable bufferBack;
    QList<QByteArray> freeBuffers;
    int buffersOut = 0;

    // The file being sent; fileSize is set before the sender starts.
    qint64 fileSize = 0;
    qint64 bytesRead = 0;

    // The send order, with the chunks in it bounded by kInFlight.
    std::mutex queueMutex;                // the three fields below
    std::condition_variable queueChanged; // a chunk was sent, or the sender ended
    QList<KsDownloadItem> items;
    int chunksQueued = 0;
    bool senderEnded = false;

    std::unique_ptr<WriteWorker> worker;
};
