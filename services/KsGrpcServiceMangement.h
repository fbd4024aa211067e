#pragma once

#include "services/KsGrpcMgmtFiles.h"
#include "services/KsGrpcService.h"

// The service of the management engine (port 5000).
class KsGrpcServiceMangement : public KsGrpcService
{
    Q_OBJECT
public:
    KsGrpcServiceMangement(int port, QObject* parent);

    grpc::Status Version(grpc::ServerContext* context, const zelGrpc::Empty* request,
                         zelGrpc::VersionReply* reply) override;
    grpc::Status Ping(grpc::ServerContext* context, const zelGrpc::PingRequest* request,
                      zelGrpc::PingReply* reply) override;
    grpc::Status GetUsbProbeState(grpc::ServerContext* context, const zelGrpc::Empty* request,
                                  zelGrpc::GetUsbProbeStateReply* reply) override;
    grpc::Status UsbProbeEventAck(grpc::ServerContext* context,
                                  const zelGrpc::UsbProbeEventAckRequest* request,
                                  zelGrpc::Empty* reply) override;
    grpc::Status GetUsbProbeInfo(grpc::ServerContext* context, const zelGrpc::Empty* request,
                                 zelGrpc::GetUsbProbeInfoReply* reply) override;
    grpc::Status KeepAlive(grpc::ServerContext* context, const zelGrpc::KeepAliveRequest* request,
                           zelGrpc::Empty* reply) override;
    grpc::Status ProgramFlash(
        grpc::ServerContext* context,
        grpc::ServerReaderWriter<zelGrpc::ProgramFlashReply, zelGrpc::ProgramFlashRequest>* stream) override;
    grpc::Status ShutDown(grpc::ServerContext* context, const zelGrpc::ShutDownRequest* request,
                          zelGrpc::ShutDownReply* reply) override;

    // Remote files: handled on the gRPC thread by the engine's RemoteFileIo, no command.
    void setRemoteFileIo(RemoteFileIo* io) { files.setRemoteFileIo(io); }
    grpc::Status FileOpen(grpc::ServerContext* context, const zelGrpc::FileOpenRequest* request,
                          zelGrpc::FileOpenReply* reply) override;
    grpc::Status FileClose(grpc::ServerContext* context, const zelGrpc::FileCloseRequest* request,
                           zelGrpc::FileCloseReply* reply) override;
    grpc::Status FileIsOpen(grpc::ServerContext* context, const zelGrpc::FileIsOpenRequest* request,
                            zelGrpc::FileIsOpenReply* reply) override;
    grpc::Status FileSize(grpc::ServerContext* context, const zelGrpc::FileSizeRequest* request,
                          zelGrpc::FileSizeReply* reply) override;
    grpc::Status FileExists(grpc::ServerContext* context, const zelGrpc::FileExistsRequest* request,
                            zelGrpc::FileExistsReply* reply) override;
    grpc::Status FileRemove(grpc::ServerContext* context, const zelGrpc::FileRemoveRequest* request,
                            zelGrpc::FileRemoveReply* reply) override;
    grpc::Status FileRead(grpc::ServerContext* context, const zelGrpc::FileReadRequest* request,
                          zelGrpc::FileReadReply* reply) override;
    grpc::Status FileWrite(grpc::ServerContext* context, const zelGrpc::FileWriteRequest* request,
                           zelGrpc::FileWriteReply* reply) override;
    grpc::Status FileMap(grpc::ServerContext* context, const zelGrpc::FileMapRequest* request,
                         zelGrpc::FileMapReply* reply) override;
    grpc::Status DirInfo(grpc::ServerContext* context, const zelGrpc::DirInfoRequest* request,
                         zelGrpc::DirInfoReply* reply) override;
    grpc::Status DiskUsage(grpc::ServerContext* context, const zelGrpc::Empty* request,
                           zelGrpc::DiskUsageReply* reply) override;
    grpc::Status GetFolderInfo(grpc::ServerContext* context, const zelGrpc::GetFolderInfoRequest* request,
                               zelGrpc::GetFolderInfoReply* reply) override;
    grpc::Status DownloadFile(grpc::ServerContext* context, const zelGrpc::DownloadFileRequest* request,
                              grpc::ServerWriter<zelGrpc::DownloadFileReply>* writer) override;
    grpc::Status DownloadFileAbort(grpc::ServerContext* context, const zelGrpc::Empty* request,
                                   zelGrpc::DownloadFileAbortReply* reply) override;
    grpc::Status RemoveFile(grpc::ServerContext* context, const zelGrpc::RemoveFileRequest* request,
                            zelGrpc::RemoveFileReply* reply) override;

private:
    KsGrpcMgmtFiles files{nullptr, this};
};
