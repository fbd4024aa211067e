#pragma once

#include "proto/ZelGrpc.grpc.pb.h"
#include "services/KsGrpcServiceBase.h"

// Base of the two served services: the generated zelGrpc service joined with the
// command hand-over (the Qt half first, as moc needs). Every RPC that a subclass does not override answers
// UNIMPLEMENTED.
class KsGrpcService : public KsGrpcServiceBase, public zelGrpc::ZelGrpc::Service
{
    Q_OBJECT
public:
    KsGrpcService(int port, QObject* parent);

    int getPort() const { return port; }

    grpc::Status LastError(grpc::ServerContext* context, const zelGrpc::LastErrorRequest* request,
                           zelGrpc::LastErrorReply* reply) override;

private:
    int port;
};
