#include "services/internal/KsGrpcServer.h"
#include "common/KsErrorCodes.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

// The system's build of the library beneath gRPC's mutexes keeps a debugging aid on: every
// lock taken while another is held is entered in one lock-order graph of the whole process,
// under a lock of its own, and an order that reverses one seen before ends the process. Every
// call pays for it on each of its locks (about a sixth of what a Ping costs gRPC). Off from the
// first server on, as in the library's release builds.
void SwitchOffLockOrderChecks()
{
    static std::once_flag once;
    std::call_once(once, [] { absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore); });
}

} // namespace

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
    SwitchOffLockOrderChecks();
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
    if (port == 0)
        port = selectedPort;
    return res;
}

void KsGrpcServer::Stop()
{
    StopTogether({this});
}

void KsGrpcServer::StopTogether(const QList<KsGrpcServer*>& servers)
{
    std::vector<std::unique_ptr<grpc::Server>> stopping;
    for (KsGrpcServer* server : servers) {
        if (server && server->grpcServer)
            stopping.push_back(std::move(server->grpcServer));
    }
    if (stopping.empty())
        return;
    // Calls still open after the grace time (a client that keeps a stream open and sends
    // nothing) are cancelled, so that a stop always ends.
    const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(kShutdownGraceMs);
    QThread* self = QThread::currentThread();
    const bool hasLoop = QCoreApplication::instance() && self->eventDispatcher() != nullptr;
    if (!hasLoop && stopping.size() == 1) {
        stopping.front()->Shutdown(deadline);
        return;
    }
    // One thread per server, owned here and joined before the return: each Shutdown blocks
    // until its calls have ended or the common deadline has passed.
    std::atomic<size_t> finished{0};
    std::vector<std::thread> shutters;
    for (std::unique_ptr<grpc::Server>& server : stopping) {
        shutters.emplace_back([&finished, &server, deadline, self, hasLoop] {
            pthread_setname_np(pthread_self(), "GrpcShutdown");
            server->Shutdown(deadline);
            ++finished;
            if (hasLoop)
                QAbstractEventDispatcher::instance(self)->wakeUp();
        });
    }
    if (hasLoop) {
        QAbstractEventDispatcher* dispatcher = self->eventDispatcher();
        while (finished < stopping.size())
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
    for (std::thread& shutter : shutters)
        shutter.join();
}
