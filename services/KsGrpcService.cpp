/*
 * Keeps the port and answers LastError by translating the stored entries into protobuf errors, in
 * their stored order.
 */
#include "services/KsGrpcService.h"

KsGrpcService::KsGrpcService(int port, QObject* parent) : KsGrpcServiceBase(parent), port(port) {}

grpc::Status KsGrpcService::LastError(grpc::ServerContext*, const zelGrpc::LastErrorRequest*,
                                      zelGrpc::LastErrorReply* reply)
{
    // This is a copy, so the loop runs without the lock. Nothing is cleared: a second LastError
    // gets the same entries again.
    const VelRes last = getLastError();
    for (int i = 0; i < last.Count(); ++i) {
        const VelResEntry* entry = last.At(i);
        zelGrpc::ErrorReply* error = reply->add_error();
        error->set_error(static_cast<qint32>(entry->getCode()));
        error->set_errormessage(entry->getText().toStdString());
        error->set_severity(static_cast<zelGrpc::ErrorSeverity>(entry->getSeverity()));
        error->set_showdialog(entry->getShowDialog());
    }
    return grpc::Status::OK;
}
