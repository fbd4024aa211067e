#pragma once

#include "base/LoggingQObject.h"
#include "services/KsPortsIntf.h"

#include <QList>
#include <QReadWriteLock>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

class KsEngineHwUnit;
class KsEngineManagement;
class KsIrq;
class ProbesIntf;
class ResourceManagement;

// The capture ports: the hardware-unit engines by port, each owned here from its making on the
// main thread to its destruction there, the allocation of their ports from the range given,
// and the server's ports role (KsPortsIntf) that the management engine's commands reach.
//
// The map lives on the main thread. A port is asked for and given back on the management
// queue worker, which waits while the main thread makes or destroys the engine; a shut-down in
// progress ends such a wait (the request is given up, and the engine it would have made is
// never made, or the one it would have destroyed goes back into the map). While a request runs,
// an engine may be outside the map (made and not yet put in, or taken out to be destroyed):
// the shut-down's RemoveAll waits until no request runs, so that it finds every engine.
//
// The lookups take the read lock, a change of the map the write lock; a walk over the engines
// holds the read lock, so an engine taken out of the map is never visited once the taking has
// returned.
class KsHwUnitEngineMap : public LoggingQObject, public KsPortsIntf
{
    Q_OBJECT
public:
    // What an engine is made with. None is owned; all of them outlive the engines, or are
    // cleared (setParts with nulls) before they go.
    struct Parts
    {
        ResourceManagement* resourceManagement = nullptr;
        KsIrq* irq = nullptr;
        ProbesIntf* probes = nullptr;
        KsEngineManagement* management = nullptr;
    };

    // Logs through parent, on whose thread (the main thread) it lives.
    KsHwUnitEngineMap(quint16 firstPort, quint16 lastPort, QObject* parent = nullptr);
    // Destroys every engine that is left (RemoveAll).
    ~KsHwUnitEngineMap() override;

    // Main thread. The engines in the map forward to the new management engine from now on.
    void setParts(const Parts& value);

    // KsPortsIntf, on the management queue worker: the lowest free port of the range with a
    // new engine for the session, which takes over the captures of the session's other ports
    // (given back at once); and a port given back, with a session uuid other than 0 only a
    // port whose engine serves that session.
    VelResV<quint16> GetFreePortNr(quint32 sessionUuid) override;
    VelRes ReleasePortNr(quint16 port, quint32 sessionUuid) override;

    // The shut-down, on the main thread: BeginStop gives up every wait for the main thread and
    // refuses new ports until EndStop; RemoveAll destroys every engine, their gRPC servers
    // stopped together, and gives their ports back. Between BeginStop and EndStop it first
    // waits for the requests in progress, which end soon once given up.
    void BeginStop();
    void EndStop();
    void RemoveAll();
    // Main thread: an engine is being made or destroyed there. Its stop turns the event loop,
    // and a shut-down must not begin in that loop: it would wait for the very request below it.
    bool InMainThreadStep() const { return mainThreadSteps > 0; }

    // Any thread: the resources were loaded anew, and with them the sessions, each one free:
    // every port that exists now served a session that has gone (KsEngineHwUnit::GiveUpSession).
    void GiveUpSessions();

    KsEngineHwUnit* Find(quint16 port) const;
    QList<quint16> Ports() const;
    int Count() const;

private:
    // One request of the management worker to the main thread, shared by both, so that a
    // requester that gives up (the server is shutting down) leaves nothing dangling behind.
    struct Request;
    using RequestPtr = std::shared_ptr<Request>;
    // Counts one request of the management worker from its start to its end.
    class RequestInProgress;

    VelRes AddEngine(quint16 port, quint32 sessionUuid);
    VelRes RemoveEngine(quint16 port);
    // On the main thread.
    void MakeEngine(const RequestPtr& request);
    void DestroyEngine(const RequestPtr& request);
    // Waits until the main thread has run the request; false when it was given up because the
    // server stops.
    bool WaitForMainThread(const RequestPtr& request);
    void Finish(const RequestPtr& request);
    void MoveCaptureContexts(KsEngineHwUnit* engine, quint32 sessionUuid);
    // The ports of the session's engines other than port.
    QList<quint16> OtherPortsOfSession(quint16 port, quint32 sessionUuid) const;
    // A port opened for a session that its new take-up no longer holds: a resource load came
    // between the take-up and the port (GiveUpSessions missed the port, or it came after).
    void GiveUpIfSessionFree(KsEngineHwUnit* engine, quint32 sessionUuid);
    Parts getParts() const;

    const quint16 firstPort;
    const quint16 lastPort;
    mutable QReadWriteLock rwLock; // guards engines and parts
    std::map<quint16, std::unique_ptr<KsEngineHwUnit>> engines;
    Parts parts;
    // The hand-shakes with the main thread: a requester waits on handshakeDone until its
    // request is finished or the server stops.
    std::mutex handshakeMutex; // guards stopping, requests and every request's finished flag
    std::condition_variable handshakeDone;
    bool stopping = false;
    // The requests of the management worker in progress (AddEngine, RemoveEngine).
    int requests = 0;
    // The engines being made or destroyed on the main thread; main thread only.
    int mainThreadSteps = 0;
};
