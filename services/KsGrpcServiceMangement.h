#pragma once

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
};
