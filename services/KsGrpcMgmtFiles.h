#pragma once

#include "base/VelRes.h"
#include "proto/ZelGrpc.grpc.pb.h"

#include <QMutex>

#include <memory>

class KsGrpcGetFile;
class KsGrpcServiceBase;
class RemoteFileIo;

// The fifteen remote-file RPCs of the management service. They run on the gRPC threads,
// queue no command and take no request mutex, so they run beside each other and beside
// the service's commands. Failures reach the client as success false, and their entries
// replace the service's last error. Every call answers status OK.
class KsGrpcMgmtFiles
{
public:
    // Neither is owned; both outlive this object. Without a RemoteFileIo of its engine the
    // handlers use one of their own.
    KsGrpcMgmtFiles(RemoteFileIo* remoteFileIo, KsGrpcServiceBase* service);
    ~KsGrpcMgmtFiles();
    KsGrpcMgmtFiles(const KsGrpcMgmtFiles&) = delete;
    KsGrpcMgmtFiles& operator=(const KsGrpcMgmtFiles&) = delete;

    // Before the first RPC.
    void setRemoteFileIo(RemoteFileIo* value) { remoteFileIo = value ? value : ownRemoteFileIo.get(); }

    grpc::Status FileOpen(const zelGrpc::FileOpenRequest* request, zelGrpc::FileOpenReply* reply);
    grpc::Status FileClose(const zelGrpc::FileCloseRequest* request, zelGrpc::FileCloseReply* reply);
    grpc::Status FileIsOpen(const zelGrpc::FileIsOpenRequest* request, zelGrpc::FileIsOpenReply* reply);
    grpc::Status FileSize(const zelGrpc::FileSizeRequest* request, zelGrpc::FileSizeReply* reply);
    grpc::Status FileExists(const zelGrpc::FileExistsRequest* request, zelGrpc::FileExistsReply* reply);
    grpc::Status FileRemove(const zelGrpc::FileRemoveRequest* request, zelGrpc::FileRemoveReply* reply);
    grpc::Status FileRead(const zelGrpc::FileReadRequest* request, zelGrpc::FileReadReply* reply);
    grpc::Status FileWrite(const zelGrpc::FileWriteRequest* request, zelGrpc::FileWriteReply* reply);
    grpc::Status FileMap(const zelGrpc::FileMapRequest* request, zelGrpc::FileMapReply* reply);
    grpc::Status DirInfo(const zelGrpc::DirInfoRequest* request, zelGrpc::DirInfoReply* reply);
    grpc::Status DiskUsage(const zelGrpc::Empty* request, zelGrpc::DiskUsageReply* reply);
    grpc::Status GetFolderInfo(const zelGrpc::GetFolderInfoRequest* request,
                               zelGrpc::GetFolderInfoReply* reply);
    grpc::Status DownloadFile(const zelGrpc::DownloadFileRequest* request,
                              grpc::ServerWriterInterface<zelGrpc::DownloadFileReply>* writer);
    grpc::Status DownloadFileAbort(const zelGrpc::Empty* request, zelGrpc::DownloadFileAbortReply* reply);
    grpc::Status RemoveFile(const zelGrpc::RemoveFileRequest* request, zelGrpc::RemoveFileReply* reply);

private:
    // The download a DownloadFile call runs. The cell exists before its download object, so
    // an abort in between finds it empty.
    struct DownloadCell
    {
        KsGrpcGetFile* getFile = nullptr;
    };

    // Keeps the errors of res for LastError; true when there were none.
    bool Finish(const VelRes& res);

    std::unique_ptr<RemoteFileIo> ownRemoteFileIo;
    RemoteFileIo* remoteFileIo;
    KsGrpcServiceBase* service;
    QMutex mapMutex;      // one FileMap at a time
    QMutex downloadMutex; // guards download and the cell's object
    DownloadCell* download = nullptr;
};
