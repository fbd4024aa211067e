#pragma once

#include "probes/HwRouter.h"
#include "services/KsEngine.h"

#include <atomic>
#include <memory>
#include <mutex>

class CaptureControl;
class CcCmdHandler;
class CcResources;
class HwCmd;
class HwCmdHandler;
class HwMsg;
class HwUnit;
class KComIntf;
class KsEngineManagement;
class KsIrq;
class ResourceManagement;
class VelCmd;
class VelCmdHandler;
class VelCmdQueue;

// The engine of one capture port: capture control, then the hardware unit's register
// commands; every command that neither takes goes on to the forward sink (the management
// engine), from the queue's worker. Lives on the main thread.
//
// Given the probe interface's router, it is one of its receivers from its making to its
// destruction: the messages and samples that its capture control or its hardware unit waits
// for come to it directly, on the thread that delivers them.
class KsEngineHwUnit : public KsEngine, public HwRouter::Receiver
{
    Q_OBJECT
public:
    // The lookups of capture control and of the service are answered by resource management,
    // or by resources (not owned) when given. The router, when given, outlives the engine.
    KsEngineHwUnit(quint32 sessionUuid, ResourceManagement* resourceManagement, KsIrq* irq, KComIntf* probe,
                   QObject* parent = nullptr, CcResources* resources = nullptr, HwRouter* router = nullptr);
    ~KsEngineHwUnit() override;

    quint32 getSessionUuid() const { return sessionUuid; }
    CaptureControl* getCaptureControl() const { return captureControl.get(); }

    // The probe behind the engine is going (its KCom encoder is destroyed once this returns):
    // capture control and the hardware unit let go of the encoder, and the captures that
    // needed the probe end (CaptureControl::DetachProbe).
    void DetachProbe() override;
    // The port goes down (main thread, before its stop). A call of its clients that waits
    // for the management queue would hold the stop, and the management worker may itself wait
    // for the main thread (a new port of the session releasing this one): such calls fail
    // instead: those in the management queue (of management, when given) at once, those still
    // on their way there when they arrive.
    void EndForwardedCalls(KsEngineManagement* management);
    // The port's session was given up: the probe start-up after a re-attach rebuilt the
    // sessions, every one of them free. The port refuses every request from now on, saying
    // so, until its client leaves it or takes the session up again, when the session's new
    // port takes the captures over. From any thread.
    void GiveUpSession();
    bool isSessionGivenUp() const { return sessionGivenUp.load(); }
    // Both run on the caller's thread, without the queue: capture control first, then, for a
    // message it left, the hardware unit.
    void HandleHwCmd(HwCmd* cmd);
    void HwMsgHandler(HwMsg* msg);

    // HwRouter::Receiver, on the delivering thread.
    bool Holds(const HwRouteKey& key) const override;
    std::unique_ptr<HwMsg> TakeMsg(std::unique_ptr<HwMsg> msg) override;
    void TakeCmd(std::unique_ptr<HwCmd> cmd) override;

    // Where the commands that the chain does not take go; set before the first command.
    // Without one they end unrun.
    void setForwardSink(KsCmdSink* sink);
    void QueueCmd(std::unique_ptr<KsCmd> cmd) override;

protected:
    KsGrpcService* CreateService(int port, QObject* parent) override;

private:
    // On the queue's worker.
    void Forward(std::unique_ptr<VelCmd> cmd);
    // Whether an RPC of the port waits for the command.
    bool Awaits(const VelCmd& cmd) const;
    // Ends a command that an RPC of the port waits for, with the reason in its result.
    void FailForwarded(std::unique_ptr<VelCmd> cmd);

    quint32 sessionUuid;
    ResourceManagement* resourceManagement = nullptr;
    std::unique_ptr<CcResources> ownResources;
    CcResources* resources = nullptr;
    std::unique_ptr<VelCmdHandler> head;
    std::unique_ptr<CaptureControl> captureControl;
    CcCmdHandler* ccCmdHandler = nullptr;
    std::unique_ptr<HwUnit> hwUnit;
    HwCmdHandler* hwCmdHandler = nullptr;
    std::unique_ptr<VelCmdQueue> queue;
    // Guards forwardSink and ending: a forward and the end of the forwarded calls exclude
    // each other, so no call of the port reaches the management queue once it has ended.
    std::mutex forwardMutex;
    KsCmdSink* forwardSink = nullptr;
    // Set before the port's stop: the commands its RPCs wait for are no longer forwarded.
    bool ending = false;
    std::atomic<bool> sessionGivenUp{false};
    // Ended first of all by the destructor: nothing is routed to the engine once its
    // destruction has begun.
    std::unique_ptr<HwRouter::Registration> route;
};
