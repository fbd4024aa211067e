#pragma once

#include "services/KsGrpcService.h"
#include "services/internal/KsGrpcSdfJobs.h"

class ResourceManagement;

// The service of each hardware-unit engine (capture ports 6001 to 7023).
class KsGrpcServiceHwUnit : public KsGrpcService
{
    Q_OBJECT
public:
    KsGrpcServiceHwUnit(int port, QObject* parent);

    void setResourceManagement(ResourceManagement* value) { resourceManagement = value; }
    ResourceManagement* getResourceManagement() const { return resourceManagement; }

    // Sample-file jobs: bus operations and exports, without the command queue.
    grpc::Status SdfExpandBus(grpc::ServerContext* context, const zelGrpc::SdfExpandBusRequest* request,
                              grpc::ServerWriter<zelGrpc::SdfExpandBusReply>* writer) override;
    grpc::Status SdfCreateBus(grpc::ServerContext* context, const zelGrpc::SdfCreateBusRequest* request,
                              grpc::ServerWriter<zelGrpc::SdfCreateBusReply>* writer) override;
    grpc::Status SdfSwapBus(grpc::ServerContext* context, const zelGrpc::SdfSwapBusRequest* request,
                            grpc::ServerWriter<zelGrpc::SdfSwapBusReply>* writer) override;
    grpc::Status SdfExport(grpc::ServerContext* context, const zelGrpc::SdfExportRequest* request,
                           grpc::ServerWriter<zelGrpc::SdfExportReply>* writer) override;
    grpc::Status SdfExportAbort(grpc::ServerContext* context, const zelGrpc::SdfExportAbortRequest* request,
                                zelGrpc::SdfExportAbortReply* reply) override;

private:
    ResourceManagement* resourceManagement = nullptr;
    KsGrpcSdfJobs sdfJobs{this};
};
