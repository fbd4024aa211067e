/*
 * Takes items from the head of the owner's send order, turns each into one download reply and
 * writes it to the gRPC stream. A Work call sends at most one item through SendFirst; the first
 * false sets ended and calls SenderEnded, and later Work calls return at once.
 */
#include "services/WriteWorker.h"

#include "common/KsErrorCodes.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "services/KsGzip.h"

WriteWorker::WriteWorker(KsGrpcGetFile* owner, KsGrpcGetFile::Writer* writer)
    : VelWorker(QStringLiteral("WriteWorker")), owner(owner), writer(writer)
{
}

WriteWorker::~WriteWorker()
{
    Stop();
}

void WriteWorker::Work()
{
    if (ended)
        return;
    if (!SendFirst()) {
        ended = true;
        owner->SenderEnded();
    }
}

bool WriteWorker::SendFirst()
{
    // Each path below drops this item exactly once, so the order moves on even after a failure.
    const KsDownloadItem item = owner->FirstItem();
    if (item.kind == KsDownloadItem::Failed) {
        owner->DropFirstItem();
        return false;
    }
    KsCompressedChunk chunk;
    if (item.kind == KsDownloadItem::Chunk) {
        chunk = item.job->Take();
    } else {
        KsGzipCompress(nullptr, 0, chunk.data);
    }
    if (!chunk.ok) {
        result.AddEntry(KsErr::RemoteFileReadFailed,
                        QString("Failed to compress a chunk of a download: %1.").arg(chunk.error));
        owner->DropFirstItem();
        return false;
    }
    bytesSent += chunk.size;
    const qint64 fileSize = owner->getFileSize();
    // Whole percent, rounded down: 3000 of 4096 bytes gives 73. A file size of 0 cannot be divided
    // by and counts as 100.
    const qint32 progress = fileSize > 0 ? qint32(bytesSent * 100 / fileSize) : 100;
    const bool aborted = owner->isAborted() || item.kind == KsDownloadItem::Aborted;

    reply.Clear();
    reply.set_startoffile(false);
    reply.set_endoffile(chunk.last);
    reply.set_filedata(chunk.data.constData(), size_t(chunk.data.size()));
    reply.set_progress(progress);
    reply.set_success(true);
    reply.set_aborted(aborted);
    // A failed write means the client has gone: reading the rest would be for nobody.
    const bool sent = writer->Write(reply);
    owner->DropFirstItem();
    return !(chunk.last || aborted || !sent);
}
