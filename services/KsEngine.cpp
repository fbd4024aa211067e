#include "services/KsEngine.h"

#include "services/KsGrpcService.h"
#include "services/internal/KsGrpcServer.h"

#include <QMutex>
#include <QSet>

namespace {

struct UsedPorts
{
    // Allocation runs on the management queue worker; tests and shut-down paths may come
    // from other threads, so the set keeps its own lock.
    QMutex mutex;
    QSet<quint16> ports;
};

UsedPorts& usedPorts()
{
    static UsedPorts used;
    return used;
}

} // namespace

KsEngine::KsEngine(QObject* parent) : LoggingQObject(parent) {}

KsEngine::~KsEngine()
{
    Stop();
}

VelRes KsEngine::Start(quint16 value)
{
    VelRes res;
    setObjectName(QString("KsEngine %1").arg(value));
    port = value;
    if (!service) {
        service.reset(CreateService(port, this));
        // The service's Log reaches the engine's through the Qt parent. QueueCmd only appends to the queue
        // under the queue's lock, so it runs on the calling gRPC thread and no RPC depends on the engine's
        // thread being free.
        service->setCmdSink(this);
    }
    if (!server) {
        server = std::make_unique<KsGrpcServer>(service.get(), this);
        server->setPort(port);
    }
    res.Append(server->Start());
    return res;
}

VelRes KsEngine::Stop()
{
    server.reset();
    service.reset();
    return VelRes();
}

void KsEngine::StopServer()
{
    server.reset();
}

void KsEngine::StopServers(const QList<KsEngine*>& engines)
{
    QList<KsGrpcServer*> servers;
    for (KsEngine* engine : engines) {
        if (engine && engine->server)
            servers.append(engine->server.get());
    }
    KsGrpcServer::StopTogether(servers);
}

VelRes KsEngine::RestartServer()
{
    VelRes res;
    if (!server)
        return res;
    server.reset();
    server = std::make_unique<KsGrpcServer>(service.get(), this);
    server->setPort(port);
    res.Append(server->Start());
    return res;
}

bool KsEngine::isServing() const
{
    return server && server->isRunning();
}

void KsEngine::QueueCmd(std::unique_ptr<KsCmd> cmd)
{
    VelCmd::End(std::move(cmd));
}

quint16 KsEngine::AllocatePort(quint16 first, quint16 last)
{
    UsedPorts& used = usedPorts();
    QMutexLocker lock(&used.mutex);
    for (quint32 p = qMax<quint32>(first, 1); p <= last; ++p) {
        if (!used.ports.contains(quint16(p))) {
            used.ports.insert(quint16(p));
            return quint16(p);
        }
    }
    return 0;
}

int KsEngine::ReleasePort(quint16 port)
{
    UsedPorts& used = usedPorts();
    QMutexLocker lock(&used.mutex);
    return used.ports.remove(port) ? 1 : 0;
}
