// The server object's hardware-unit engines, created and deleted on the main thread for the
// management queue worker, and the paths of commands, hardware commands and hardware messages.

#include "server/app/KarvoServer.h"

#include "capture/CaptureControl.h"
#include "capture/CcContext.h"
#include "hwlink/HwCmd.h"
#include "hwlink/HwMsg.h"
#include "hwlink/probes/ProbesIntf.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmUserSession.h"
#include "server/KsErrorCodes.h"
#include "services/HwMsgHandler.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"

#include <QMutexLocker>

#include <chrono>

namespace {

// How long a requester sleeps at most before it looks at its request again; the main thread's
// slot and the shut-down wake it at once.
constexpr std::chrono::seconds kHandshakeWaitBound{1};

void AddShuttingDownError(VelRes& res)
{
    res.AddEntry(KsErr::BoxNoEngineForClient, "The server is shutting down: no capture port can be opened.",
                 VelResEntry::Error);
}

} // namespace

bool KarvoServer::WaitForMainThread(const KsHwUnitEngineRequestPtr& request)
{
    std::unique_lock<std::mutex> lock(handshakeMutex);
    while (!request->finished) {
        int pending = KsHwUnitEngineRequest::Pending;
        if (stopping && request->state.compare_exchange_strong(pending, KsHwUnitEngineRequest::Abandoned))
            return false;
        handshakeDone.wait_for(lock, kHandshakeWaitBound);
    }
    return true;
}

void KarvoServer::Finish(const KsHwUnitEngineRequestPtr& request)
{
    {
        std::lock_guard<std::mutex> lock(handshakeMutex);
        request->finished = true;
    }
    handshakeDone.notify_all();
}

VelRes KarvoServer::AddHwUnitEngine(quint16 port, quint32 sessionUuid)
{
    auto request = KsHwUnitEngineRequestPtr::create();
    request->port = port;
    request->sessionUuid = sessionUuid;
    // Queued to the main thread from a worker, a direct call there.
    emit NewHwUnitEngine(request);
    if (!WaitForMainThread(request)) {
        VelRes res;
        AddShuttingDownError(res);
        return res;
    }
    // A failed engine has already been deleted on the main thread.
    if (!request->res.HasError() && request->engine) {
        MoveCaptureContexts(request->engine, sessionUuid);
        hwUnitEngines.Insert(port, request->engine);
        // After the insertion: a resource load that the marking of the ports missed has
        // replaced the sessions before this looks.
        GiveUpIfSessionFree(request->engine, sessionUuid);
    }
    return request->res;
}

void KarvoServer::GiveUpEngineSessions()
{
    hwUnitEngines.ForEachUntil([](KsEngineHwUnit* engine) {
        engine->GiveUpSession();
        return false;
    });
}

void KarvoServer::GiveUpIfSessionFree(KsEngineHwUnit* engine, quint32 sessionUuid)
{
    ResourceManagement* resourceManagement = getResourceManagement();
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

void KarvoServer::NewHwUnitEngineSlot(KsHwUnitEngineRequestPtr request)
{
    int pending = KsHwUnitEngineRequest::Pending;
    if (!request->state.compare_exchange_strong(pending, KsHwUnitEngineRequest::Taken))
        return;
    ResourceManagement* resourceManagement = getResourceManagement();
    if (stopping || !resourceManagement) {
        AddShuttingDownError(request->res);
        Finish(request);
        return;
    }
    KComIntf* kcom = nullptr;
    ProbesIntf* probes = getProbes();
    if (RmHwUnit* unit = resourceManagement->GetHwUnitOfSession(request->sessionUuid); unit && probes)
        kcom = probes->GetKComIntfOfUnit(unit);
    // Logs through its parent, the server.
    auto* created = new KsEngineHwUnit(request->sessionUuid, resourceManagement, getIrq(), kcom, this);
    connect(created, &KsEngineHwUnit::QueueCmdReq, this, &KarvoServer::QueueCmd);
    request->res.Append(created->Start(request->port));
    if (request->res.HasError()) {
        created->Stop();
        delete created;
        created = nullptr;
    }
    request->engine = created;
    Finish(request);
}

void KarvoServer::MoveCaptureContexts(KsEngineHwUnit* engine, quint32 sessionUuid)
{
    CaptureControl* target = engine->getCaptureControl();
    hwUnitEngines.ForEachUntil([&](KsEngineHwUnit* other) {
        if (other == engine || other->getCaptureControl()->getSessionUuid() != sessionUuid)
            return false;
        CaptureControl* source = other->getCaptureControl();
        source->Lock();
        const QList<CaptureControl::ContextPtr> contexts = source->TakeContexts();
        source->Unlock();
        target->AddContexts(contexts);
        return false;
    });
}

QList<quint16> KarvoServer::OtherPortsOfSession(quint16 port, quint32 sessionUuid) const
{
    QList<quint16> ports;
    for (quint16 other : hwUnitEngines.Ports()) {
        KsEngineHwUnit* engine = hwUnitEngines.Find(other);
        if (other != port && engine && engine->getCaptureControl()->getSessionUuid() == sessionUuid)
            ports.append(other);
    }
    return ports;
}

VelResV<quint16> KarvoServer::GetFreePortNr(quint32 sessionUuid)
{
    VelResV<quint16> res;
    const quint16 port = KsEngine::AllocatePort(ports.firstCapture, ports.lastCapture);
    if (port == 0) {
        res.AddEntry(KsErr::NetPortNotFound,
                     QString("No capture port is free: every port from %1 to %2 is in use.")
                         .arg(ports.firstCapture)
                         .arg(ports.lastCapture),
                     VelResEntry::Error);
        LogResult(res);
        return res;
    }
    res.AppendErrors(AddHwUnitEngine(port, sessionUuid));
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

VelRes KarvoServer::RemoveHwUnitEngine(quint16 port)
{
    KsEngineHwUnit* engine = hwUnitEngines.Take(port);
    if (!engine)
        return VelRes();
    auto request = KsHwUnitEngineRequestPtr::create();
    request->port = port;
    request->engine = engine;
    emit DeleteHwUnitEngine(request);
    if (!WaitForMainThread(request)) {
        // The shut-down deletes every engine of the map, this one included.
        hwUnitEngines.Insert(port, engine);
    }
    return VelRes();
}

void KarvoServer::DeleteHwUnitEngineSlot(KsHwUnitEngineRequestPtr request)
{
    int pending = KsHwUnitEngineRequest::Pending;
    if (!request->state.compare_exchange_strong(pending, KsHwUnitEngineRequest::Taken))
        return;
    if (request->engine) {
        // The management worker waits for this slot: a call of the port that waits for the
        // management queue must not hold the port's stop.
        request->engine->EndForwardedCalls(getMgmtEngine());
        request->engine->Stop();
        delete request->engine;
        request->engine = nullptr;
    }
    Finish(request);
}

VelRes KarvoServer::ReleasePortNr(quint16 port, quint32 sessionUuid)
{
    if (sessionUuid != 0) {
        // A client leaving its session names the port: never another session's.
        KsEngineHwUnit* engine = hwUnitEngines.Find(port);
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
    VelRes res = RemoveHwUnitEngine(port);
    KsEngine::ReleasePort(port);
    if (res.HasError())
        LogResult(res);
    else
        emit Log(QString("Released capture port %1.").arg(port), VelLog::Info, false);
    return res;
}

void KarvoServer::RemoveAllHwUnitEngines()
{
    const QList<KsEngineHwUnit*> engines = hwUnitEngines.TakeAll();
    for (KsEngineHwUnit* engine : engines)
        engine->EndForwardedCalls(getMgmtEngine());
    // Clients that keep their channels open hold a port's stop for its grace time: the ports
    // share one, instead of one each in turn.
    KsEngine::StopServers(QList<KsEngine*>(engines.begin(), engines.end()));
    for (KsEngineHwUnit* engine : engines) {
        const quint16 port = engine->getPort();
        engine->Stop();
        delete engine;
        KsEngine::ReleasePort(port);
    }
}

void KarvoServer::QueueCmd(KsCmd* cmd)
{
    if (!cmd)
        return;
    if (KsEngineManagement* mgmtEngine = getMgmtEngine())
        mgmtEngine->QueueCmd(cmd);
    else
        delete cmd; // nothing can run it; its deletion releases a waiting caller
}

void KarvoServer::HwCmdSlot(HwCmd* cmd)
{
    if (!cmd)
        return;
    if (!cmd->getHandled()) {
        hwUnitEngines.ForEachUntil([cmd](KsEngineHwUnit* engine) {
            engine->HandleHwCmd(cmd);
            return cmd->getHandled();
        });
    }
    if (cmd->getType() == HwCmd::kTypeSampleData)
        cmd->setHandled(true);
}

void KarvoServer::HwMsgSlot(HwMsg* msg)
{
    if (!msg)
        return;
    if (HwMsgHandler* hwMsgHandler = getHwMsgHandler(); !msg->getHandled() && hwMsgHandler)
        hwMsgHandler->HandleMsg(msg);
    if (ResourceManagement* resourceManagement = getResourceManagement();
        !msg->getHandled() && resourceManagement)
        resourceManagement->HwMsgHandler(msg);
}
