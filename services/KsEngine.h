#pragma once

#include "base/KsCmd.h"
#include "base/KsCmdSink.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "server/KsPorts.h"

#include <QList>

#include <memory>

class KsGrpcServer;
class KsGrpcService;

// One gRPC server on one port, one command queue and one handler chain. The service's
// handlers build commands and hand them to QueueCmd; the queue worker runs them.
class KsEngine : public LoggingQObject, public KsCmdSink
{
    Q_OBJECT
public:
    // The program's capture ports of the hardware-unit engines, lowest free first.
    static constexpr quint16 kFirstCapturePort = KsPorts::kFirstCapture;
    static constexpr quint16 kLastCapturePort = KsPorts::kLastCapture;

    explicit KsEngine(QObject* parent = nullptr);
    ~KsEngine() override;

    // Names the engine "KsEngine <port>", creates the service and starts its gRPC server;
    // a port that cannot be bound is reported (the service stays, without a server).
    VelRes Start(quint16 port);
    VelRes Stop();
    // Stops and deletes the gRPC server alone: the service, with its last error, stays until
    // Stop, and RestartServer does nothing from now on.
    void StopServer();
    // Stops the gRPC servers of the engines together, with one grace time for all of them;
    // each engine's Stop then finds its server stopped.
    static void StopServers(const QList<KsEngine*>& engines);
    // Replaces the gRPC server on the same port; the service with its last error lives on.
    VelRes RestartServer();

    quint16 getPort() const { return port; }
    KsGrpcService* getService() const { return service.get(); }
    bool isServing() const;

    // The process-wide set of used capture ports. AllocatePort marks and returns the lowest
    // free port of first..last (the program's 6001..7023), or 0 when every one is in use;
    // ReleasePort returns how many entries it removed (0 or 1).
    static quint16 AllocatePort(quint16 first = kFirstCapturePort, quint16 last = kLastCapturePort);
    static int ReleasePort(quint16 port);

    // KsCmdSink: any thread, appends to the engine's queue. The base has no queue and drops
    // the command.
    void QueueCmd(std::unique_ptr<KsCmd> cmd) override;

protected:
    virtual KsGrpcService* CreateService(int port, QObject* parent) = 0;

private:
    quint16 port = 0;
    std::unique_ptr<KsGrpcServer> server;
    std::unique_ptr<KsGrpcService> service;
};
