#include "services/internal/KsGrpcServiceHwUnit.h"

KsGrpcServiceHwUnit::KsGrpcServiceHwUnit(int port, QObject* parent) : KsGrpcService(port, parent) {}

grpc::Status KsGrpcServiceHwUnit::SdfExpandBus(grpc::ServerContext* context,
                                               const zelGrpc::SdfExpandBusRequest* request,
                                               grpc::ServerWriter<zelGrpc::SdfExpandBusReply>* writer)
{
    return sdfJobs.SdfExpandBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfCreateBus(grpc::ServerContext* context,
                                               const zelGrpc::SdfCreateBusRequest* request,
                                               grpc::ServerWriter<zelGrpc::SdfCreateBusReply>* writer)
{
    return sdfJobs.SdfCreateBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfSwapBus(grpc::ServerContext* context,
                                             const zelGrpc::SdfSwapBusRequest* request,
                                             grpc::ServerWriter<zelGrpc::SdfSwapBusReply>* writer)
{
    return sdfJobs.SdfSwapBus(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfExport(grpc::ServerContext* context,
                                            const zelGrpc::SdfExportRequest* request,
                                            grpc::ServerWriter<zelGrpc::SdfExportReply>* writer)
{
    return sdfJobs.SdfExport(context, request, writer);
}

grpc::Status KsGrpcServiceHwUnit::SdfExportAbort(grpc::ServerContext*, const zelGrpc::SdfExportAbortRequest*,
                                                 zelGrpc::SdfExportAbortReply* reply)
{
    return sdfJobs.SdfExportAbort(reply);
}
