#include "services/KsEngineHwUnit.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "capture/CaptureControl.h"
#include "capture/CcCmdHandler.h"
#include "hwlink/HwCmd.h"
#include "hwlink/HwCmdHandler.h"
#include "hwlink/HwMsg.h"
#include "hwlink/HwUnit.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "server/KsErrorCodes.h"
#include "services/KsEngineManagement.h"
#include "services/KsGrpcService.h"
#include "services/KsIrq.h"
#include "services/internal/KsCcResources.h"
#include "services/internal/KsGrpcServiceHwUnit.h"

KsEngineHwUnit::KsEngineHwUnit(quint32 sessionUuid, ResourceManagement* resourceManagement, KsIrq* irq,
                               KComIntf* probe, QObject* parent, CcResources* resources)
    : KsEngine(parent), sessionUuid(sessionUuid), resourceManagement(resourceManagement),
      ownResources(resources ? nullptr : std::make_unique<KsCcResources>(resourceManagement)),
      resources(resources ? resources : ownResources.get())
{
    head = new VelCmdHandler(nullptr);

    // Capture control, the hardware unit, the handlers and the queue log through their Qt
    // parent, the engine.
    // The member: the argument is null when the engine makes its own resources.
    captureControl = new CaptureControl(sessionUuid, this->resources, irq, probe, this);
    connect(captureControl, &CaptureControl::QueueCmdReq, this, &KsEngineHwUnit::QueueCmd);

    ccCmdHandler = new CcCmdHandler(captureControl, this);
    head->AddHandler(ccCmdHandler);

    hwUnit = new HwUnit(probe, this);

    hwCmdHandler = new HwCmdHandler(hwUnit, this);
    head->AddHandler(hwCmdHandler);

    queue = new VelCmdQueue(head, true, this);
    queue->setObjectName("KsEngine - cmdQueue");
    connect(queue, &VelCmdQueue::VelCmdSignal, this, &KsEngineHwUnit::Forward);
}

KsEngineHwUnit::~KsEngineHwUnit()
{
    // No RPC may still wait when the queue and the chain go; the queue goes before the
    // handlers, since its destruction waits for the command that its worker runs.
    Stop();
    delete queue;
    queue = nullptr;
    delete hwUnit;
    hwUnit = nullptr;
    delete captureControl;
    captureControl = nullptr;
    delete head;
    head = nullptr;
}

void KsEngineHwUnit::QueueCmd(KsCmd* cmd)
{
    if (!cmd)
        return;
    queue->Add(cmd);
}

void KsEngineHwUnit::Forward(VelCmd* cmd)
{
    if (ending && Awaits(*cmd)) {
        FailForwarded(cmd);
        return;
    }
    // A project file is taken only for the session whose port received it.
    if (auto* project = dyn_cast<RmCmdUpdateProjectFile>(cmd))
        project->setPortSessionUuid(sessionUuid);
    // Only server commands travel through the chains: anything else is dropped, which releases
    // its caller.
    if (KsCmd* serverCmd = dyn_cast<KsCmd>(cmd))
        emit QueueCmdReq(serverCmd);
    else
        delete cmd;
}

void KsEngineHwUnit::EndForwardedCalls(KsEngineManagement* management)
{
    ending = true;
    if (!management)
        return;
    for (VelCmd* cmd : management->WithdrawCmds([this](const VelCmd& queued) { return Awaits(queued); }))
        FailForwarded(cmd);
}

bool KsEngineHwUnit::Awaits(const VelCmd& cmd) const
{
    const KsGrpcService* service = getService();
    return service && service->Awaits(cmd);
}

void KsEngineHwUnit::FailForwarded(VelCmd* cmd)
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
    delete cmd;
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
