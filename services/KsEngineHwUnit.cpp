#include "services/KsEngineHwUnit.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "capture/CaptureControl.h"
#include "capture/CcCmdHandler.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/unit/HwCmdHandler.h"
#include "hwlink/unit/HwUnit.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "services/KsEngineManagement.h"
#include "services/KsGrpcService.h"
#include "services/KsIrq.h"
#include "services/internal/KsCcResources.h"
#include "services/internal/KsGrpcServiceHwUnit.h"

KsEngineHwUnit::KsEngineHwUnit(quint32 sessionUuid, ResourceManagement* resourceManagement, KsIrq* irq,
                               KComIntf* probe, QObject* parent, CcResources* resources, HwRouter* router)
    : KsEngine(parent), sessionUuid(sessionUuid), resourceManagement(resourceManagement),
      ownResources(resources ? nullptr : std::make_unique<KsCcResources>(resourceManagement)),
      resources(resources ? resources : ownResources.get())
{
    head = std::make_unique<VelCmdHandler>(nullptr);

    // Capture control, the hardware unit, the handlers and the queue log through their Qt
    // parent, the engine.
    // The member: the argument is null when the engine makes its own resources.
    captureControl = std::make_unique<CaptureControl>(sessionUuid, this->resources, irq, probe, this);
    captureControl->setCmdSink(this);

    ccCmdHandler = new CcCmdHandler(captureControl.get(), this);
    head->AddHandler(ccCmdHandler);

    hwUnit = std::make_unique<HwUnit>(probe, this);

    hwCmdHandler = new HwCmdHandler(hwUnit.get(), this);
    head->AddHandler(hwCmdHandler);

    queue = std::make_unique<VelCmdQueue>(
        head.get(), [this](std::unique_ptr<VelCmd> cmd) { Forward(std::move(cmd)); }, this);
    queue->setObjectName("KsEngine - cmdQueue");
    if (router)
        route = router->Register(*this);
}

KsEngineHwUnit::~KsEngineHwUnit()
{
    // Waits for a delivery in progress; nothing reaches capture control or the hardware unit
    // from the hardware afterwards.
    route.reset();
    // No RPC may still wait when the queue and the chain go; the queue closes before the
    // handlers go, since closing waits for the command that its worker runs. What capture
    // control posts afterwards ends unrun.
    Stop();
    queue->Close();
    hwUnit.reset();
    captureControl.reset();
    queue.reset();
    head.reset();
}

void KsEngineHwUnit::setForwardSink(KsCmdSink* sink)
{
    std::lock_guard<std::mutex> lock(forwardMutex);
    forwardSink = sink;
}

void KsEngineHwUnit::QueueCmd(std::unique_ptr<KsCmd> cmd)
{
    if (!cmd)
        return;
    queue->Add(std::move(cmd));
}

void KsEngineHwUnit::Forward(std::unique_ptr<VelCmd> cmd)
{
    std::unique_lock<std::mutex> lock(forwardMutex);
    if (ending && Awaits(*cmd)) {
        lock.unlock();
        FailForwarded(std::move(cmd));
        return;
    }
    if (!forwardSink) {
        lock.unlock();
        VelCmd::End(std::move(cmd));
        return;
    }
    // A project file is taken only for the session whose port received it.
    if (auto* project = dyn_cast<RmCmdUpdateProjectFile>(cmd.get()))
        project->setPortSessionUuid(sessionUuid);
    // Only server commands travel through the chains: anything else is dropped, which releases
    // its caller.
    KsCmd* serverCmd = dyn_cast<KsCmd>(cmd.get());
    if (!serverCmd) {
        lock.unlock();
        VelCmd::End(std::move(cmd));
        return;
    }
    cmd.release();
    forwardSink->QueueCmd(std::unique_ptr<KsCmd>(serverCmd));
}

void KsEngineHwUnit::EndForwardedCalls(KsEngineManagement* management)
{
    std::vector<std::unique_ptr<VelCmd>> withdrawn;
    {
        std::lock_guard<std::mutex> lock(forwardMutex);
        ending = true;
        if (management)
            withdrawn = management->WithdrawCmds([this](const VelCmd& queued) { return Awaits(queued); });
    }
    for (std::unique_ptr<VelCmd>& cmd : withdrawn)
        FailForwarded(std::move(cmd));
}

bool KsEngineHwUnit::Awaits(const VelCmd& cmd) const
{
    const KsGrpcService* service = getService();
    return service && service->Awaits(cmd);
}

void KsEngineHwUnit::FailForwarded(std::unique_ptr<VelCmd> cmd)
{
    VelRes res;
    res.AddEntry(
        KsErr::BoxNoEngineForClient,
        QString("Capture port %1 was released while a call waited for the management queue: the call "
                "was not carried out.")
            .arg(getPort()),
        VelResEntry::Error);
    LogResult(res);
    cmd->AddResult(res);
    // Releases the waiting RPC, which answers with the failure.
    VelCmd::End(std::move(cmd));
}

KsGrpcService* KsEngineHwUnit::CreateService(int port, QObject* parent)
{
    auto* service = new KsGrpcServiceHwUnit(port, parent);
    service->setResourceManagement(resourceManagement);
    service->setResources(resources);
    return service;
}

void KsEngineHwUnit::DetachProbe()
{
    captureControl->DetachProbe();
    hwUnit->DetachEncoder();
}

void KsEngineHwUnit::GiveUpSession()
{
    if (sessionGivenUp.exchange(true))
        return;
    VelRes why;
    why.AddEntry(KsErr::ResSessionNotInUse,
                 QString("Capture port %1 serves nothing any more: session %2 was given up with its probe, "
                         "whose start-up after the probe was plugged in again freed every session. Take the "
                         "session up again (SessionUse) for a new capture port.")
                     .arg(getPort())
                     .arg(sessionUuid),
                 VelResEntry::Error);
    if (auto* service = static_cast<KsGrpcServiceHwUnit*>(getService()))
        service->RefuseEverything(why);
    emit Log(QString("Capture port %1 of session %2: the session was given up with its probe; the port "
                     "refuses every request.")
                 .arg(getPort())
                 .arg(sessionUuid),
             VelLog::Info, false);
}

void KsEngineHwUnit::HandleHwCmd(HwCmd* cmd)
{
    captureControl->HandleCmd(cmd);
}

void KsEngineHwUnit::HwMsgHandler(HwMsg* msg)
{
    captureControl->HwMsgHandler(msg);
    if (!msg->getHandled())
        hwUnit->HwMsgHandler(msg);
}

bool KsEngineHwUnit::Holds(const HwRouteKey& key) const
{
    return captureControl->Holds(key) || hwUnit->Holds(key);
}

std::unique_ptr<HwMsg> KsEngineHwUnit::TakeMsg(std::unique_ptr<HwMsg> msg)
{
    HwMsgHandler(msg.get());
    if (msg->getHandled())
        return nullptr;
    return msg;
}

void KsEngineHwUnit::TakeCmd(std::unique_ptr<HwCmd> cmd)
{
    HandleHwCmd(cmd.get());
}
