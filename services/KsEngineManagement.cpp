#include "services/KsEngineManagement.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "resmgmt/RmCmdHandler.h"
#include "services/KsAccountsIntf.h"
#include "services/KsGrpcServiceMangement.h"
#include "services/KsIrq.h"
#include "services/KsUserAccounts.h"
#include "services/RemoteFileIo.h"
#include "services/internal/KsCmdHandler.h"

KsEngineManagement::KsEngineManagement(const KsServerRoles& roles, KsIrq* irq,
                                       ResourceManagement* resourceManagement, QObject* parent)
    : KsEngine(parent), roles(roles), irq(irq)
{
    if (irq)
        connect(irq, &KsIrq::QueueCmdReq, this, &KsEngineManagement::QueueCmd);
    head = new VelCmdHandler(nullptr);
    // The queue, the handlers and the file access log through their parent, the engine.
    queue = new VelCmdQueue(head, false, this);
    queue->setObjectName("KsEngine - cmdQueue");
    cmdHandler = new KsCmdHandler(roles, this);
    head->AddHandler(cmdHandler);
    rmCmdHandler = new RmCmdHandler(resourceManagement, this);
    rmCmdHandler->setCallers(this);
    connect(rmCmdHandler, &RmCmdHandler::KsCmdSignal, this, &KsEngineManagement::QueueCmd);
    head->AddHandler(rmCmdHandler);
    remoteFileIo = new RemoteFileIo(this);
}

KsEngineManagement::~KsEngineManagement()
{
    // The gRPC side first: no RPC may wait on a queue that is going away. The queue goes
    // before the chain: its destruction waits for the command that the worker is running.
    Stop();
    delete queue;
    queue = nullptr;
    delete head;
    head = nullptr;
}

VelRes KsEngineManagement::Start(quint16 port)
{
    return KsEngine::Start(port);
}

void KsEngineManagement::QueueCmd(KsCmd* cmd)
{
    if (!cmd)
        return;
    queue->Add(cmd);
}

QList<VelCmd*> KsEngineManagement::WithdrawCmds(const std::function<bool(const VelCmd&)>& match)
{
    return queue->Withdraw(match);
}

KsGrpcService* KsEngineManagement::CreateService(int port, QObject* parent)
{
    auto* service = new KsGrpcServiceMangement(port, parent);
    service->setRemoteFileIo(remoteFileIo);
    return service;
}

VelRes KsEngineManagement::EnableIrq(bool enable, const QHostAddress& ipAddress, quint16 portNr)
{
    if (irq)
        irq->EnableIrq(enable, ipAddress, portNr);
    return VelRes();
}

VelRes KsEngineManagement::SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid,
                                   quint32 source)
{
    return irq ? irq->SendIrq(hwUnitUuid, hwSubUnitUuid, unitLinkUuid, source) : VelRes();
}

VelRes KsEngineManagement::SendIrqToAddress(const QHostAddress& ipAddress, quint16 portNr, quint32 source)
{
    return irq ? irq->SendIrqToAddress(ipAddress, portNr, source) : VelRes();
}

VelRes KsEngineManagement::SetIrqRouting(bool enable, const QHostAddress& address, quint16 port,
                                         const QList<quint32>& uuids)
{
    if (irq)
        irq->SetIrqRouting(enable, address, port, uuids);
    return VelRes();
}

VelRes KsEngineManagement::SendIpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid,
                                      bool ecoCompatible, bool matchingEcoId, quint32 ecoId,
                                      const QString& projectIpUuid, quint32 projectEcoId)
{
    return irq ? irq->SendIpInfo(logicalUnitUuid, matchingIpUuid, ipUuid, ecoCompatible, matchingEcoId, ecoId,
                                 projectIpUuid, projectEcoId)
               : VelRes();
}

VelRes KsEngineManagement::SendIpLinkState(quint32 logicalUnitUuid, bool linkUp)
{
    return irq ? irq->SendIpLinkState(logicalUnitUuid, linkUp) : VelRes();
}

VelRes KsEngineManagement::SendHwUnitMsg(HwMsgGenericMsg* msg)
{
    return irq ? irq->SendHwUnitMsg(msg) : VelRes();
}

VelRes KsEngineManagement::SendUsbProbeEvent(bool attached, bool detached, const QString& name,
                                             quint32 vendorId, quint32 productId)
{
    return irq ? irq->SendUsbProbeEvent(attached, detached, name, vendorId, productId) : VelRes();
}

QList<RmCallerConnection> KsEngineManagement::ConnectionsOf(const QHostAddress& peer) const
{
    QList<RmCallerConnection> found;
    auto* service = qobject_cast<KsGrpcServiceMangement*>(getService());
    if (!service)
        return found;
    KsUserAccounts* accounts = roles.accounts ? roles.accounts->GetUsersInfo() : nullptr;
    for (const KsPeerConnections::Connection& c : service->getPeerConnections().ConnectionsOf(peer)) {
        RmCallerConnection caller;
        caller.uuid = c.uuid;
        caller.userName = c.userName;
        if (accounts) {
            // The role as it is now: an edit of the account counts at once.
            QMutexLocker lock(accounts->getMutex());
            const VelResV<KsUserAccount*> account = accounts->Find(c.userName);
            caller.administrator =
                !account.HasError() && account.getValue()->getRole() == KsUserAccount::kAdministratorRole;
        }
        found.append(caller);
    }
    return found;
}

bool KsEngineManagement::IsLive(quint32 connectionUuid) const
{
    auto* service = qobject_cast<KsGrpcServiceMangement*>(getService());
    return service && !service->getPeerConnections().PeerOf(connectionUuid).isNull();
}
