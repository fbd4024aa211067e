#include "services/KsEngineManagement.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueue.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCmdHandler.h"
#include "services/KsAccountsIntf.h"
#include "services/KsGrpcServiceMangement.h"
#include "services/KsIrq.h"
#include "services/KsUserAccounts.h"
#include "services/RemoteFileIo.h"
#include "services/internal/KsCmdHandler.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/resource.h>

#include <limits>

KsEngineManagement::KsEngineManagement(const KsServerRoles& roles, KsIrq* irq,
                                       ResourceManagement* resourceManagement, QObject* parent)
    : KsEngine(parent), roles(roles), irq(irq), resourceManagement(resourceManagement)
{
    head = std::make_unique<VelCmdHandler>(nullptr);
    // The queue, the handlers and the file access log through their parent, the engine.
    queue = std::make_unique<VelCmdQueue>(head.get(), VelCmdQueue::Forward(), this);
    queue->setObjectName("KsEngine - cmdQueue");
    cmdHandler = new KsCmdHandler(roles, this);
    cmdHandler->setCallers(this);
    head->AddHandler(cmdHandler);
    rmCmdHandler = new RmCmdHandler(resourceManagement, this);
    rmCmdHandler->setCallers(this);
    head->AddHandler(rmCmdHandler);
    remoteFileIo = new RemoteFileIo(this);
    // Resource management's own commands (session routing, link steps, their follow-ups)
    // run here, behind the one running.
    if (resourceManagement)
        resourceManagement->setCmdSink(this);
}

KsEngineManagement::~KsEngineManagement()
{
    // Resource management outlives the engine: it queues nothing here from now on.
    if (resourceManagement)
        resourceManagement->setCmdSink(nullptr);
    // The gRPC side first: no RPC may wait on a queue that is going away. The queue goes
    // before the chain: its closing waits for the command that the worker is running.
    Stop();
    queue->Close();
    queue.reset();
    head.reset();
}

VelRes KsEngineManagement::Start(quint16 port)
{
    return KsEngine::Start(port);
}

void KsEngineManagement::EndCommands()
{
    // Both turn the event loop while they wait, so a call or a command that needs the main
    // thread still ends.
    StopServer();
    queue->CloseNow();
}

void KsEngineManagement::QueueCmd(std::unique_ptr<KsCmd> cmd)
{
    if (!cmd)
        return;
    queue->Add(std::move(cmd));
}

std::vector<std::unique_ptr<VelCmd>>
KsEngineManagement::WithdrawCmds(const std::function<bool(const VelCmd&)>& match)
{
    std::vector<std::unique_ptr<VelCmd>> taken = queue->Withdraw(match);
    // The retries after the queue: one that the worker takes from the queue meanwhile and
    // holds back again is found among them.
    if (resourceManagement) {
        for (std::unique_ptr<VelCmd>& cmd : resourceManagement->WithdrawRetries(match))
            taken.push_back(std::move(cmd));
    }
    return taken;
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

int KsEngineManagement::CountOpenFiles()
{
    const QDir fds(QString("/proc/%1/fd").arg(QCoreApplication::applicationPid()));
    return int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

int KsEngineManagement::OpenFileLimit()
{
    // Read once per process, as the shell's "ulimit -n" would report it.
    static const int limit = [] {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
            return std::numeric_limits<int>::max();
        return int(qMin<rlim_t>(rl.rlim_cur, rlim_t(std::numeric_limits<int>::max())));
    }();
    return limit;
}

void KsEngineManagement::Refresh()
{
    const int count = CountOpenFiles();
    const qint64 limit = OpenFileLimit();
    if (limit * 3 / 4 < count)
        RestartServer();
}
