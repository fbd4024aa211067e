#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QList>

#include <memory>

namespace grpc {
class Server;
class Service;
} // namespace grpc

// The gRPC server of one engine: one service on "[::]:<port>" with insecure credentials.
class KsGrpcServer : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr int kShutdownGraceMs = 3000;

    KsGrpcServer(grpc::Service* service, QObject* parent);
    ~KsGrpcServer() override;

    void setPort(int value) { port = value; }
    int getPort() const { return port; }
    bool isRunning() const { return grpcServer != nullptr; }

    // A port that cannot be bound is an error; the server then stays stopped. Port 0 takes a
    // free one, which getPort gives from then on.
    VelRes Start();
    // Waits until every RPC in progress has returned; calls still open after the grace time
    // are cancelled. On a thread with an event loop
    // (the engines' main thread) that thread's events keep being processed meanwhile, so
    // that an RPC whose command still needs the main thread can finish.
    void Stop();
    // Stop of several servers at once: all of them stop taking calls together and share one
    // grace time, instead of one each in turn.
    static void StopTogether(const QList<KsGrpcServer*>& servers);

private:
    int port = 0;
    grpc::Service* service;
    std::unique_ptr<grpc::Server> grpcServer;
};
