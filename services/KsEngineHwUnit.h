#pragma once

#include "services/KsEngine.h"

#include <atomic>
#include <memory>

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
// commands; every command that neither takes goes on to the management engine through
// QueueCmdReq. Lives on the main thread.
class KsEngineHwUnit : public KsEngine
{
    Q_OBJECT
public:
    // The lookups of capture control and of the service are answered by resource management,
    // or by resources (not owned) when given.
    KsEngineHwUnit(quint32 sessionUuid, ResourceManagement* resourceManagement, KsIrq* irq, KComIntf* probe,
                   QObject* parent = nullptr, CcResources* resources = nullptr);
    ~KsEngineHwUnit() override;

    quint32 getSessionUuid() const { return sessionUuid; }
    CaptureControl* getCaptureControl() const { return captureControl; }

    // The probe behind the engine is going (its KCom encoder is destroyed once this returns):
    // capture control and the hardware unit let go of the encoder, and the captures that
    // needed the probe end (CaptureControl::DetachProbe).
    void DetachProbe();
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
    // Both run on the caller's thread, without the queue.
    void HandleHwCmd(HwCmd* cmd);
    void HwMsgHandler(HwMsg* msg);

signals:
    void QueueCmdReq(KsCmd* cmd);

public slots:
    void QueueCmd(KsCmd* cmd) override;

protected:
    KsGrpcService* CreateService(int port, QObject* parent) override;

private slots:
    void Forward(VelCmd* cmd);

private:
    // Whether an RPC of the port waits for the command.
    bool Awaits(const VelCmd& cmd) const;
    // Ends a command that an RPC of the port waits for, with the reason in its result.
    void FailForwarded(VelCmd* cmd);

    quint32 sessionUuid;
    ResourceManagement* resourceManagement = nullptr;
    std::unique_ptr<CcResources> ownResources;
    CcResources* resources = nullptr;
    VelCmdHandler* head = nullptr;
    CaptureControl* captureControl = nullptr;
    CcCmdHandler* ccCmdHandler = nullptr;
    HwUnit* hwUnit = nullptr;
    HwCmdHandler* hwCmdHandler = nullptr;
    VelCmdQueue* queue = nullptr;
    // Set before the port's stop: the commands its RPCs wait for are no longer forwarded.
    std::atomic<bool> ending{false};
    std::atomic<bool> sessionGivenUp{false};
};
