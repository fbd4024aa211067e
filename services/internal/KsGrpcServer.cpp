#include "services/internal/KsGrpcServer.h"
#include "server/KsErrorCodes.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <thread>

KsGrpcServer::KsGrpcServer(grpc::Service* service, QObject* parent) : LoggingQObject(parent), service(service)
{
}

KsGrpcServer::~KsGrpcServer()
{
    Stop();
}

VelRes KsGrpcServer::Start()
{
    VelRes res;
    if (grpcServer)
        return res;
    const std::string address = QString("[::]:%1").arg(port).toStdString();
    int selectedPort = 0;
    grpc::ServerBuilder builder;
    // gRPC turns SO_REUSEPORT on by default, which would let a second server process
    // share a port that is already served instead of failing to bind it.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &selectedPort);
    builder.RegisterService(service);
    std::unique_ptr<grpc::Server> built = builder.BuildAndStart();
    if (!built || selectedPort == 0) {
        if (built)
            built->Shutdown();
        res.AddEntry(
            KsErr::CommNetworkError,
            QString("Failed to start the gRPC server on port %1: the port cannot be bound.").arg(port),
            VelResEntry::Error);
        return res;
    }
    grpcServer = std::move(built);
    return res;
}

void KsGrpcServer::Stop()
{
    if (!grpcServer)
        return;
    std::unique_ptr<grpc::Server> stopping = std::move(grpcServer);
    // Calls still open after the grace time (a client that keeps a stream open and sends
    // nothing) are cancelled, so that a stop always ends.
    const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(kShutdownGraceMs);
    QThread* self = QThread::currentThread();
    const bool hasLoop = QCoreApplication::instance() && self->eventDispatcher() != nullptr;
    if (!hasLoop) {
        stopping->Shutdown(deadline);
        return;
    }
    std::atomic<bool> finished{false};
    std::thread shutter([&] {
        stopping->Shutdown(deadline);
        finished = true;
        QAbstractEventDispatcher::instance(self)->wakeUp();
    });
    QAbstractEventDispatcher* dispatcher = self->eventDispatcher();
    while (!finished)
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    shutter.join();
}
