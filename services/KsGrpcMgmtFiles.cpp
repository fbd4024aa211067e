/*
 * Answers remote-file requests by handing them to a RemoteFileIo and copying what comes back into
 * the protobuf reply. The usual path converts the strings, calls the RemoteFileIo, fills the reply
 * and lets Finish store errors in the service and give the success flag. FileMap and the download
 * calls also share state between threads. FileMap holds mapMutex for its whole run, while
 * DownloadFile publishes its running object through download, where DownloadFileAbort finds it
 * from another thread. Both sides use downloadMutex, and the object is deleted under it, so an
 * abort cannot reach a deleted download.
 */
#include "services/KsGrpcMgmtFiles.h"

#include "common/KsErrorCodes.h"
#include "services/KsGrpcGetFile.h"
#include "services/KsGrpcServiceBase.h"
#include "services/KsGzip.h"
#include "services/RemoteFileIo.h"
#include "services/internal/DirTreeNode.h"

namespace {

// Copies the tree depth first, a node before its children, so the reply nests as the directories
// do and the recursion goes as deep as they do. The node must not be null; DirInfo checks the root
// before the first call.
void FillItem(zelGrpc::DirInfoItem* item, const DirTreeNode* node)
{
    switch (node->getType()) {
    case DirTreeNode::File:
        item->set_type(zelGrpc::DirInfoItem::File);
        break;
    case DirTreeNode::Directory:
        item->set_type(zelGrpc::DirInfoItem::Directory);
        break;
    // A node type without a case of its own goes out as Unknown instead of leaving the field
    // unset.
    default:
        item->set_type(zelGrpc::DirInfoItem::Unknown);
        break;
    }
    item->set_attributes(node->getAttributes().toStdString());
    item->set_size(node->getSize());
    item->set_datetime(node->getDateTime().toStdString());
    item->set_name(node->getName().toStdString());
    // add_dirinfoitem appends a child that the parent message owns, so nothing is freed here.
    for (int i = 0; i < node->ChildCount(); ++i)
        FillItem(item->add_dirinfoitem(), node->ChildAt(i));
}

QString Text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

} // namespace

KsGrpcMgmtFiles::KsGrpcMgmtFiles(RemoteFileIo* remoteFileIo, KsGrpcServiceBase* service)
    : ownRemoteFileIo(std::make_unique<RemoteFileIo>()), remoteFileIo(remoteFileIo), service(service)
{
    // The member may still be null after the initializer list. The setter replaces null by
    // ownRemoteFileIo, so the handlers can use the pointer without a check.
    setRemoteFileIo(remoteFileIo);
}

// Defined here because the unique_ptr needs the complete RemoteFileIo to delete it, and the header
// only declares that class.
KsGrpcMgmtFiles::~KsGrpcMgmtFiles() = default;

// A success leaves the stored error alone, so LastError can still answer with an older failure. It
// explains a call only when that call came back with success false.
bool KsGrpcMgmtFiles::Finish(const VelRes& res)
{
    if (!res.HasError())
        return true;
    service->SetLastError(res);
    return false;
}

grpc::Status KsGrpcMgmtFiles::FileOpen(const zelGrpc::FileOpenRequest* request, zelGrpc::FileOpenReply* reply)
{
    quint32 handle = 0;
    const VelRes res = remoteFileIo->Open(Text(request->filename()), request->mode(), handle);
    // Sent whatever Open returned, starting from 0, so a client has to look at success before it
    // uses the handle.
    reply->set_handle(handle);
    reply->set_success(Finish(res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileClose(const zelGrpc::FileCloseRequest* request,
                                        zelGrpc::FileCloseReply* reply)
{
    reply->set_success(Finish(remoteFileIo->Close(request->handle())));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileIsOpen(const zelGrpc::FileIsOpenRequest* request,
                                         zelGrpc::FileIsOpenReply* reply)
{
    // False is also what goes out when the query fails; success tells a closed file from a failed
    // question.
    bool isOpen = false;
    const VelRes res = remoteFileIo->IsOpen(request->handle(), isOpen);
    reply->set_isopen(isOpen);
    reply->set_success(Finish(res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileSize(const zelGrpc::FileSizeRequest* request, zelGrpc::FileSizeReply* reply)
{
    qint64 size = 0;
    const VelRes res = remoteFileIo->Size(Text(request->filename()), size);
    reply->set_size(size);
    reply->set_success(Finish(res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileExists(const zelGrpc::FileExistsRequest* request,
                                         zelGrpc::FileExistsReply* reply)
{
    bool exists = false;
    const VelRes res = remoteFileIo->Exists(Text(request->filename()), exists);
    reply->set_exists(exists);
    reply->set_success(Finish(res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileRemove(const zelGrpc::FileRemoveRequest* request,
                                         zelGrpc::FileRemoveReply* reply)
{
    reply->set_success(Finish(remoteFileIo->Remove(Text(request->filename()))));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileRead(const zelGrpc::FileReadRequest* request, zelGrpc::FileReadReply* reply)
{
    // Read sizes its buffer by what the file delivers, within its own bound on maxLen.
    QByteArray data;
    qint64 bytesRead = 0;
    const VelRes res = remoteFileIo->Read(request->handle(), data, request->maxlen(), bytesRead);
    // The length is passed along because file data may contain zero bytes. Whatever data holds is
    // sent even when Read reports an error.
    reply->set_data(data.constData(), size_t(data.size()));
    reply->set_bytesread(bytesRead);
    reply->set_success(Finish(res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileWrite(const zelGrpc::FileWriteRequest* request,
                                        zelGrpc::FileWriteReply* reply)
{
    // A reference is enough, as the request outlives this synchronous call. Write gets two sizes,
    // the number of bytes that really arrived and the size the client stated, which need not
    // agree.
    const std::string& data = request->data();
    reply->set_success(
        Finish(remoteFileIo->Write(request->handle(), data.data(), qint64(data.size()), request->size())));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::FileMap(const zelGrpc::FileMapRequest* request, zelGrpc::FileMapReply* reply)
{
    // Held to the end of the function, through mapping, compression and filling the reply. A
    // second FileMap waits here while the other handlers go on.
    QMutexLocker lock(&mapMutex);
    QByteArray compressed;
    // The mapped bytes are handed to the callback only, so they are compressed there and just the
    // compressed copy leaves it.
    const VelRes res = remoteFileIo->Map(
        request->handle(), request->offset(), request->size(), [&](const uchar* bytes, qint64 size) {
            VelRes compression;
            QString why;
            if (!KsGzipCompress(reinterpret_cast<const char*>(bytes), size, compressed, &why))
                compression.AddEntry(KsErr::RemoteFileMapFailed,
                                     QString("Failed to compress %1 mapped bytes: %2.").arg(size).arg(why));
            return compression;
        });
    const bool ok = Finish(res);
    // The size sent is that of the compressed data, not of the mapped range: 4096 mapped bytes
    // that compress to 300 give size 300. After a failure neither field is filled, so no
    // half-compressed data goes out.
    if (ok) {
        reply->set_buf(compressed.constData(), size_t(compressed.size()));
        reply->set_size(compressed.size());
    }
    reply->set_success(ok);
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::DirInfo(const zelGrpc::DirInfoRequest* request, zelGrpc::DirInfoReply* reply)
{
    DirTreeNode* root = nullptr;
    const VelRes res = remoteFileIo->DirInfo(Text(request->path()), root);
    // mutable_dirinfoitem creates the item even when there is no root, so a failed call answers
    // with an empty item.
    zelGrpc::DirInfoItem* item = reply->mutable_dirinfoitem();
    if (root)
        FillItem(item, root);
    // The tree is this caller's to free once it is copied; deleting null does nothing.
    delete root;
    reply->set_success(Finish(res));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::DiskUsage(const zelGrpc::Empty*, zelGrpc::DiskUsageReply* reply)
{
    // DiskUsage writes success itself: the platform's answer.
    Finish(remoteFileIo->DiskUsage(reply));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::GetFolderInfo(const zelGrpc::GetFolderInfoRequest* request,
                                            zelGrpc::GetFolderInfoReply* reply)
{
    reply->set_success(Finish(remoteFileIo->GetFolderInfo(Text(request->foldername()), reply)));
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::DownloadFile(const zelGrpc::DownloadFileRequest* request,
                                           grpc::ServerWriterInterface<zelGrpc::DownloadFileReply>* writer)
{
    auto* cell = new DownloadCell();
    {
        QMutexLocker lock(&downloadMutex);
        download = cell;
    }
    auto* getFile = new KsGrpcGetFile();
    {
        QMutexLocker lock(&downloadMutex);
        cell->getFile = getFile;
    }
    // On this thread, which would only wait for it otherwise: as a task of the global pool the
    // download would hold a thread of the pool its chunks are compressed on, and with as many
    // downloads at once as the pool has threads no chunk would ever be compressed.
    const VelRes res = getFile->Download(Text(request->filename()), writer);
    {
        // Abort runs under this same mutex, so it has either returned before the delete or starts
        // after the pointers have been settled.
        QMutexLocker lock(&downloadMutex);
        delete getFile;
        // A later DownloadFile may have taken the cell over: then it stays that one's.
        if (download == cell)
            download = nullptr;
        delete cell;
    }
    Finish(res);
    return grpc::Status::OK;
}

// Reaches the download that started last, since each DownloadFile overwrites the pointer. Success
// is true even when nothing was running, so it confirms the request and not a stopped download.
grpc::Status KsGrpcMgmtFiles::DownloadFileAbort(const zelGrpc::Empty*, zelGrpc::DownloadFileAbortReply* reply)
{
    {
        QMutexLocker lock(&downloadMutex);
        if (download && download->getFile)
            download->getFile->Abort();
    }
    reply->set_success(true);
    return grpc::Status::OK;
}

grpc::Status KsGrpcMgmtFiles::RemoveFile(const zelGrpc::RemoveFileRequest* request,
                                         zelGrpc::RemoveFileReply* reply)
{
    reply->set_success(Finish(remoteFileIo->RemoveFile(Text(request->filename()))));
    return grpc::Status::OK;
}
