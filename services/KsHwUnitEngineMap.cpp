#include "services/KsHwUnitEngineMap.h"

#include "base/VelWorker.h"
#include "capture/CaptureControl.h"
#include "capture/CcContext.h"
#include "common/KsErrorCodes.h"
#include "probes/ProbesIntf.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmUserSession.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QScopedValueRollback>

#include <atomic>
#include <chrono>

namespace {

// How long a requester sleeps at most before it looks at its request again; the main thread
// and the shut-down wake it at once.
constexpr std::chrono::seconds kHandshakeWaitBound{1};

void AddShuttingDownError(VelRes& res)
{
    res.AddEntry(KsErr::BoxNoEngineForClient, "The server is shutting down: no capture port can be opened.",
                 VelResEntry::Error);
}

} // namespace

struct KsHwUnitEngineMap::Request
{
    enum State
    {
        Pending = 0,
        Taken = 1,    // the main thread runs it; the requester waits for finished
        Abandoned = 2 // the requester gave up; the main thread does nothing
    };
    std::atomic<int> state{Pending};
    quint16 port = 0;
    quint32 sessionUuid = 0;
    // Made by MakeEngine and handed to the requester, or handed by the requester to
    // DestroyEngine.
    std::unique_ptr<KsEngineHwUnit> engine;
    VelRes res;
    bool finished = false; // under the map's handshake mutex
};

class KsHwUnitEngineMap::RequestInProgress
{
public:
    explicit RequestInProgress(KsHwUnitEngineMap& map) : map(map)
    {
        std::lock_guard<std::mutex> lock(map.handshakeMutex);
        ++map.requests;
    }
    ~RequestInProgress()
    {
        {
            std::lock_guard<std::mutex> lock(map.handshakeMutex);
            --map.requests;
        }
        map.handshakeDone.notify_all();
    }
    RequestInProgress(const RequestInProgress&) = delete;
    RequestInProgress& operator=(const RequestInProgress&) = delete;

private:
    KsHwUnitEngineMap& map;
};

KsHwUnitEngineMap::KsHwUnitEngineMap(quint16 firstPort, quint16 lastPort, QObject* parent)
    : LoggingQObject(parent), firstPort(firstPort), lastPort(lastPort)
{
}

KsHwUnitEngineMap::~KsHwUnitEngineMap()
{
    RemoveAll();
}

void KsHwUnitEngineMap::setParts(const Parts& value)
{
    QWriteLocker lock(&rwLock);
    parts = value;
    for (auto& entry : engines)
        entry.second->setForwardSink(parts.management);
}

KsHwUnitEngineMap::Parts KsHwUnitEngineMap::getParts() const
{
    QReadLocker lock(&rwLock);
    return parts;
}

KsEngineHwUnit* KsHwUnitEngineMap::Find(quint16 port) const
{
    QReadLocker lock(&rwLock);
    auto it = engines.find(port);
    return it == engines.end() ? nullptr : it->second.get();
}

QList<quint16> KsHwUnitEngineMap::Ports() const
{
    QReadLocker lock(&rwLock);
    QList<quint16> ports;
    for (const auto& entry : engines)
        ports.append(entry.first);
    return ports;
}

int KsHwUnitEngineMap::Count() const
{
    QReadLocker lock(&rwLock);
    return int(engines.size());
}

bool KsHwUnitEngineMap::WaitForMainThread(const RequestPtr& request)
{
    std::unique_lock<std::mutex> lock(handshakeMutex);
    while (!request->finished) {
        int pending = Request::Pending;
        if (stopping && request->state.compare_exchange_strong(pending, Request::Abandoned))
            return false;
        handshakeDone.wait_for(lock, kHandshakeWaitBound);
    }
    return true;
}

void KsHwUnitEngineMap::Finish(const RequestPtr& request)
{
    {
        std::lock_guard<std::mutex> lock(handshakeMutex);
        request->finished = true;
    }
    handshakeDone.notify_all();
}

void KsHwUnitEngineMap::BeginStop()
{
    {
        // Under the hand-shake mutex, so that a requester that has just found stopping unset
        // is already waiting when the notification comes.
        std::lock_guard<std::mutex> lock(handshakeMutex);
        stopping = true;
    }
    handshakeDone.notify_all();
}

void KsHwUnitEngineMap::EndStop()
{
    std::lock_guard<std::mutex> lock(handshakeMutex);
    stopping = false;
}

VelRes KsHwUnitEngineMap::AddEngine(quint16 port, quint32 sessionUuid)
{
    // Until the engine is in the map and its session checked.
    const RequestInProgress inProgress(*this);
    auto request = std::make_shared<Request>();
    request->port = port;
    request->sessionUuid = sessionUuid;
    QMetaObject::invokeMethod(
        this, [this, request] { MakeEngine(request); }, Qt::QueuedConnection);
    if (!WaitForMainThread(request)) {
        VelRes res;
        AddShuttingDownError(res);
        return res;
    }
    // A failed engine has already been destroyed on the main thread.
    if (!request->res.HasError() && request->engine) {
        KsEngineHwUnit* engine = request->engine.get();
        MoveCaptureContexts(engine, sessionUuid);
        {
            QWriteLocker lock(&rwLock);
            engines[port] = std::move(request->engine);
        }
        // After the insertion: a resource load that the marking of the ports missed has
        // replaced the sessions before this looks.
        GiveUpIfSessionFree(engine, sessionUuid);
    }
    return request->res;
}

void KsHwUnitEngineMap::MakeEngine(const RequestPtr& request)
{
    int pending = Request::Pending;
    if (!request->state.compare_exchange_strong(pending, Request::Taken))
        return;
    // Counted for as long as it runs.
    const QScopedValueRollback<int> step(mainThreadSteps, mainThreadSteps + 1);
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(handshakeMutex);
        refused = stopping;
    }
    const Parts made = getParts();
    if (refused || !made.resourceManagement) {
        AddShuttingDownError(request->res);
        Finish(request);
        return;
    }
    KComIntf* kcom = nullptr;
    {
        // The resource load of a probe's start-up deletes and rebuilds the units and sessions,
        // and the probe interface's table of encoders with them, under this lock.
        QMutexLocker lock(made.resourceManagement->getMutex());
        if (RmHwUnit* unit = made.resourceManagement->GetHwUnitOfSession(request->sessionUuid);
            unit && made.probes)
            kcom = made.probes->GetKComIntfOfUnit(unit);
    }
    // Logs through the map; the probe interface's router takes what the hardware sends for it
    // straight to it.
    auto engine =
        std::make_unique<KsEngineHwUnit>(request->sessionUuid, made.resourceManagement, made.irq, kcom, this,
                                         nullptr, made.probes ? &made.probes->getRouter() : nullptr);
    engine->setForwardSink(made.management);
    request->res.Append(engine->Start(request->port));
    if (request->res.HasError())
        engine->Stop();
    else
        request->engine = std::move(engine);
    // A failed engine goes here, on its own thread.
    engine.reset();
    Finish(request);
}

void KsHwUnitEngineMap::MoveCaptureContexts(KsEngineHwUnit* engine, quint32 sessionUuid)
{
    CaptureControl* target = engine->getCaptureControl();
    QReadLocker lock(&rwLock);
    for (const auto& entry : engines) {
        KsEngineHwUnit* other = entry.second.get();
        if (other == engine || other->getCaptureControl()->getSessionUuid() != sessionUuid)
            continue;
        CaptureControl* source = other->getCaptureControl();
        source->Lock();
        const QList<CaptureControl::ContextPtr> contexts = source->TakeContexts();
        source->Unlock();
        target->AddContexts(contexts);
    }
}

QList<quint16> KsHwUnitEngineMap::OtherPortsOfSession(quint16 port, quint32 sessionUuid) const
{
    QList<quint16> ports;
    QReadLocker lock(&rwLock);
    for (const auto& entry : engines) {
        if (entry.first != port && entry.second->getCaptureControl()->getSessionUuid() == sessionUuid)
            ports.append(entry.first);
    }
    return ports;
}

void KsHwUnitEngineMap::GiveUpSessions()
{
    QReadLocker lock(&rwLock);
    for (const auto& entry : engines)
        entry.second->GiveUpSession();
}

void KsHwUnitEngineMap::GiveUpIfSessionFree(KsEngineHwUnit* engine, quint32 sessionUuid)
{
    ResourceManagement* resourceManagement = getParts().resourceManagement;
    if (!resourceManagement)
        return;
    bool free = false;
    {
        QMutexLocker lock(resourceManagement->getMutex());
        const RmUserSession* session = resourceManagement->GetSession(sessionUuid);
        free = session && !session->getState().inUse;
    }
    if (free)
        engine->GiveUpSession();
}

VelResV<quint16> KsHwUnitEngineMap::GetFreePortNr(quint32 sessionUuid)
{
    VelResV<quint16> res;
    const quint16 port = KsEngine::AllocatePort(firstPort, lastPort);
    if (port == 0) {
        res.AddEntry(KsErr::NetPortNotFound,
                     QString("No capture port is free: every port from %1 to %2 is in use.")
                         .arg(firstPort)
                         .arg(lastPort),
                     VelResEntry::Error);
        LogResult(res);
        return res;
    }
    res.AppendErrors(AddEngine(port, sessionUuid));
    if (res.HasError()) {
        // A port whose engine could not start is free again.
        KsEngine::ReleasePort(port);
        LogResult(res);
        return res;
    }
    emit Log(QString("Allocated capture port %1.").arg(port), VelLog::Info, false);
    // The new engine has taken over the session's captures; an older port of the session
    // would serve nothing more, and its client, now on the new port, would never give it back.
    for (quint16 older : OtherPortsOfSession(port, sessionUuid))
        ReleasePortNr(older, 0);
    res.setValue(port);
    return res;
}

VelRes KsHwUnitEngineMap::RemoveEngine(quint16 port)
{
    // Until the engine is destroyed, or back in the map.
    const RequestInProgress inProgress(*this);
    auto request = std::make_shared<Request>();
    request->port = port;
    {
        QWriteLocker lock(&rwLock);
        auto it = engines.find(port);
        if (it == engines.end())
            return VelRes();
        request->engine = std::move(it->second);
        engines.erase(it);
    }
    QMetaObject::invokeMethod(
        this, [this, request] { DestroyEngine(request); }, Qt::QueuedConnection);
    if (!WaitForMainThread(request)) {
        // The shut-down destroys every engine of the map, this one included: its RemoveAll
        // waits for this.
        QWriteLocker lock(&rwLock);
        request->engine->setForwardSink(parts.management);
        engines[port] = std::move(request->engine);
    }
    return VelRes();
}

void KsHwUnitEngineMap::DestroyEngine(const RequestPtr& request)
{
    int pending = Request::Pending;
    if (!request->state.compare_exchange_strong(pending, Request::Taken))
        return;
    // Counted for as long as it runs.
    const QScopedValueRollback<int> step(mainThreadSteps, mainThreadSteps + 1);
    if (request->engine) {
        // The management worker waits for this: a call of the port that waits for the
        // management queue must not hold the port's stop.
        request->engine->EndForwardedCalls(getParts().management);
        request->engine->Stop();
        request->engine.reset();
    }
    Finish(request);
}

VelRes KsHwUnitEngineMap::ReleasePortNr(quint16 port, quint32 sessionUuid)
{
    if (sessionUuid != 0) {
        // A client leaving its session names the port: never another session's.
        KsEngineHwUnit* engine = Find(port);
        if (!engine || engine->getCaptureControl()->getSessionUuid() != sessionUuid) {
            VelRes refused;
            refused.AddEntry(
                KsErr::ResSessionDisconnectFailed,
                QString("Capture port %1 is not the port of session %2.").arg(port).arg(sessionUuid),
                VelResEntry::Error);
            LogResult(refused);
            return refused;
        }
    }
    VelRes res = RemoveEngine(port);
    KsEngine::ReleasePort(port);
    if (res.HasError())
        LogResult(res);
    else
        emit Log(QString("Released capture port %1.").arg(port), VelLog::Info, false);
    return res;
}

void KsHwUnitEngineMap::RemoveAll()
{
    {
        // A request that the shut-down has given up puts its engine back, or never makes it:
        // it ends without the main thread.
        std::unique_lock<std::mutex> lock(handshakeMutex);
        VelWaitUntil(
            handshakeDone, lock, [this] { return !stopping || requests == 0; },
            "the capture-port requests of the management worker to end");
    }
    std::map<quint16, std::unique_ptr<KsEngineHwUnit>> taken;
    KsEngineManagement* management = nullptr;
    {
        QWriteLocker lock(&rwLock);
        taken.swap(engines);
        management = parts.management;
    }
    QList<KsEngine*> servers;
    for (auto& entry : taken) {
        entry.second->EndForwardedCalls(management);
        servers.append(entry.second.get());
    }
    // Clients that keep their channels open hold a port's stop for its grace time: the ports
    // share one, instead of one each in turn.
    KsEngine::StopServers(servers);
    for (auto& entry : taken) {
        entry.second->Stop();
        entry.second.reset();
        KsEngine::ReleasePort(entry.first);
    }
}
