#include "services/KsGrpcServiceMangement.h"

#include "resmgmt/RmCmdShutDownApp.h"
#include "services/KsCmdGetUsbProbeInfo.h"
#include "services/KsCmdGetUsbProbeState.h"
#include "services/KsCmdKeepAlive.h"
#include "services/KsCmdProgramFlash.h"
#include "services/KsCmdUsbProbeEventAck.h"

#include <QCoreApplication>

KsGrpcServiceMangement::KsGrpcServiceMangement(int port, QObject* parent) : KsGrpcService(port, parent) {}

grpc::Status KsGrpcServiceMangement::Version(grpc::ServerContext*, const zelGrpc::Empty*,
                                             zelGrpc::VersionReply* reply)
{
    reply->set_version("2.1.0");
    reply->set_build("241218");
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::Ping(grpc::ServerContext*, const zelGrpc::PingRequest* request,
                                          zelGrpc::PingReply* reply)
{
    reply->set_pongid(request->pingid());
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::GetUsbProbeState(grpc::ServerContext*, const zelGrpc::Empty*,
                                                      zelGrpc::GetUsbProbeStateReply* reply)
{
    VelRes res;
    KsUsbProbeState state;
    auto* cmd = new KsCmdGetUsbProbeState();
    cmd->setState(&state);
    cmd->setResult(&res);
    QueueCmdAndWait(cmd, true);
    reply->set_connected(state.connected);
    reply->set_inuse(state.inUse);
    reply->set_name(state.name.toStdString());
    reply->set_vendorid(state.vendorId);
    reply->set_productid(state.productId);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::UsbProbeEventAck(grpc::ServerContext*,
                                                      const zelGrpc::UsbProbeEventAckRequest* request,
                                                      zelGrpc::Empty*)
{
    VelRes res;
    auto* cmd = new KsCmdUsbProbeEventAck();
    cmd->setAttached(request->attached());
    cmd->setDetached(request->detached());
    cmd->setResult(&res);
    QueueCmdAndWait(cmd, true);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::GetUsbProbeInfo(grpc::ServerContext*, const zelGrpc::Empty*,
                                                     zelGrpc::GetUsbProbeInfoReply* reply)
{
    VelRes res;
    KsUsbProbeInfo info;
    auto* cmd = new KsCmdGetUsbProbeInfo();
    cmd->setInfo(&info);
    cmd->setResult(&res);
    QueueCmdAndWait(cmd, true);
    reply->set_serialnumber(info.serialNumber.toStdString());
    reply->set_fpgarevision(info.fpgaRevision);
    reply->set_fpgabuild(info.fpgaBuild);
    reply->set_ispagefactory(info.isPageFactory);
    reply->set_ispagegolden(info.isPageGolden);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::KeepAlive(grpc::ServerContext*, const zelGrpc::KeepAliveRequest* request,
                                               zelGrpc::Empty*)
{
    auto* cmd = new KsCmdKeepAlive();
    cmd->setStart(request->start());
    cmd->setStop(request->stop());
    cmd->setUpdateMaxDelay(request->setmaxdelay());
    cmd->setMaxDelay(request->maxdelay());
    cmd->setHeartBeat(request->heartbeat());
    QueueCmdAndWait(cmd, false);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::ProgramFlash(
    grpc::ServerContext*,
    grpc::ServerReaderWriter<zelGrpc::ProgramFlashReply, zelGrpc::ProgramFlashRequest>* stream)
{
    // One result for the whole stream: its entries accumulate from chunk to chunk.
    VelRes res;
    zelGrpc::ProgramFlashRequest request;
    while (stream->Read(&request)) {
        auto* cmd = new KsCmdProgramFlash();
        cmd->setTarget(request.target());
        cmd->setStart(request.start());
        cmd->setLast(request.last());
        cmd->setAddress(request.address());
        cmd->setData(QByteArray(request.data().data(), int(request.data().size())));
        cmd->setResult(&res);
        QueueCmdAndWait(cmd, true);
        if (res.HasError()) {
            SetLastError(res);
            break;
        }
        zelGrpc::ProgramFlashReply reply;
        reply.set_success(true);
        stream->Write(reply);
    }
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::ShutDown(grpc::ServerContext*, const zelGrpc::ShutDownRequest* request,
                                              zelGrpc::ShutDownReply* reply)
{
    reply->set_success(true);
    reply->set_pid(QCoreApplication::applicationPid());
    VelRes res;
    auto* cmd = new RmCmdShutDownApp();
    cmd->setDelay(request->delay());
    cmd->setForce(request->force());
    cmd->setResult(&res);
    QueueCmdAndWait(cmd, true);
    return grpc::Status::OK;
}

grpc::Status KsGrpcServiceMangement::FileOpen(grpc::ServerContext*, const zelGrpc::FileOpenRequest* request,
                                              zelGrpc::FileOpenReply* reply)
{
    return files.FileOpen(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileClose(grpc::ServerContext*, const zelGrpc::FileCloseRequest* request,
                                               zelGrpc::FileCloseReply* reply)
{
    return files.FileClose(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileIsOpen(grpc::ServerContext*,
                                                const zelGrpc::FileIsOpenRequest* request,
                                                zelGrpc::FileIsOpenReply* reply)
{
    return files.FileIsOpen(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileSize(grpc::ServerContext*, const zelGrpc::FileSizeRequest* request,
                                              zelGrpc::FileSizeReply* reply)
{
    return files.FileSize(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileExists(grpc::ServerContext*,
                                                const zelGrpc::FileExistsRequest* request,
                                                zelGrpc::FileExistsReply* reply)
{
    return files.FileExists(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileRemove(grpc::ServerContext*,
                                                const zelGrpc::FileRemoveRequest* request,
                                                zelGrpc::FileRemoveReply* reply)
{
    return files.FileRemove(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileRead(grpc::ServerContext*, const zelGrpc::FileReadRequest* request,
                                              zelGrpc::FileReadReply* reply)
{
    return files.FileRead(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileWrite(grpc::ServerContext*, const zelGrpc::FileWriteRequest* request,
                                               zelGrpc::FileWriteReply* reply)
{
    return files.FileWrite(request, reply);
}

grpc::Status KsGrpcServiceMangement::FileMap(grpc::ServerContext*, const zelGrpc::FileMapRequest* request,
                                             zelGrpc::FileMapReply* reply)
{
    return files.FileMap(request, reply);
}

grpc::Status KsGrpcServiceMangement::DirInfo(grpc::ServerContext*, const zelGrpc::DirInfoRequest* request,
                                             zelGrpc::DirInfoReply* reply)
{
    return files.DirInfo(request, reply);
}

grpc::Status KsGrpcServiceMangement::DiskUsage(grpc::ServerContext*, const zelGrpc::Empty* request,
                                               zelGrpc::DiskUsageReply* reply)
{
    return files.DiskUsage(request, reply);
}

grpc::Status KsGrpcServiceMangement::GetFolderInfo(grpc::ServerContext*,
                                                   const zelGrpc::GetFolderInfoRequest* request,
                                                   zelGrpc::GetFolderInfoReply* reply)
{
    return files.GetFolderInfo(request, reply);
}

grpc::Status KsGrpcServiceMangement::DownloadFile(grpc::ServerContext*,
                                                  const zelGrpc::DownloadFileRequest* request,
                                                  grpc::ServerWriter<zelGrpc::DownloadFileReply>* writer)
{
    return files.DownloadFile(request, writer);
}

grpc::Status KsGrpcServiceMangement::DownloadFileAbort(grpc::ServerContext*, const zelGrpc::Empty* request,
                                                       zelGrpc::DownloadFileAbortReply* reply)
{
    return files.DownloadFileAbort(request, reply);
}

grpc::Status KsGrpcServiceMangement::RemoveFile(grpc::ServerContext*,
                                                const zelGrpc::RemoveFileRequest* request,
                                                zelGrpc::RemoveFileReply* reply)
{
    return files.RemoveFile(request, reply);
}
