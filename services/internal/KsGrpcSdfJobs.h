#pragma once

#include "proto/ZelGrpc.grpc.pb.h"

#include <QMutex>

class KsGrpcServiceBase;
class SdfExportJob;

// The sample-file RPCs of a hardware-unit service: bus operations and exports on server
// files named by client paths. They queue no command and take no request mutex: a bus
// operation runs on a pool of its own while the call's thread waits for it, an export runs
// on the call's thread. Both stream progress about every 100 ms from the call's thread and
// end with one final reply; failures reach the client as success false, and their entries
// replace the service's last error before the final reply goes out. Every call answers
// status OK. A client that goes away gets no more replies; a bus operation then runs to its
// end, an export is stopped.
class KsGrpcSdfJobs
{
public:
    // Not owned; outlives this object.
    explicit KsGrpcSdfJobs(KsGrpcServiceBase* service);
    KsGrpcSdfJobs(const KsGrpcSdfJobs&) = delete;
    KsGrpcSdfJobs& operator=(const KsGrpcSdfJobs&) = delete;

    // context may be null (no cancellation check).
    grpc::Status SdfExpandBus(grpc::ServerContext* context, const zelGrpc::SdfExpandBusRequest* request,
                              grpc::ServerWriterInterface<zelGrpc::SdfExpandBusReply>* writer);
    grpc::Status SdfCreateBus(grpc::ServerContext* context, const zelGrpc::SdfCreateBusRequest* request,
                              grpc::ServerWriterInterface<zelGrpc::SdfCreateBusReply>* writer);
    grpc::Status SdfSwapBus(grpc::ServerContext* context, const zelGrpc::SdfSwapBusRequest* request,
                            grpc::ServerWriterInterface<zelGrpc::SdfSwapBusReply>* writer);
    grpc::Status SdfExport(grpc::ServerContext* context, const zelGrpc::SdfExportRequest* request,
                           grpc::ServerWriterInterface<zelGrpc::SdfExportReply>* writer);
    // Ends the range being exported of the export that started last on this port.
    grpc::Status SdfExportAbort(zelGrpc::SdfExportAbortReply* reply);

private:
    KsGrpcServiceBase* service;
    QMutex exportMutex; // guards exportJob
    // The export that started last and is still running; each call owns its own.
    SdfExportJob* exportJob = nullptr;
};
