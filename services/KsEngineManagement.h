#pragma once

#include "resmgmt/RmCallerIntf.h"
#include "services/KsEngine.h"
#include "services/KsServerRoles.h"

#include <QHostAddress>
#include <QList>

#include <functional>
#include <memory>
#include <vector>

class HwMsgGenericMsg;
class KsCmdHandler;
class KsIrq;
class RemoteFileIo;
class ResourceManagement;
class RmCmdHandler;
class VelCmdHandler;
class VelCmdQueue;

// The management engine (on port 5000 in the program): the server's own commands (to the
// server's roles), then the resource-management commands; it passes notification requests on
// to KsIrq. It tells the resource-management and account commands who sent them: the user
// connections its service recorded, with the role of each user's account.
class KsEngineManagement : public KsEngine, public RmCallerIntf
{
    Q_OBJECT
public:
    static constexpr quint16 kPort = KsPorts::kManagement;

    KsEngineManagement(const KsServerRoles& roles, KsIrq* irq, ResourceManagement* resourceManagement,
                       QObject* parent = nullptr);
    ~KsEngineManagement() override;

    VelRes Start(quint16 port = kPort);
    // The shut-down's first step for this engine, before the parts its commands use go (the
    // probe interface first): the gRPC server stops, once the calls in progress have their
    // answers (their commands still run); then the queue closes: the command that runs ends,
    // those that have not begun are ended unrun, and so is every command queued from now on.
    // Main thread; the destructor then finds both done.
    void EndCommands();

    VelRes EnableIrq(bool enable, const QHostAddress& ipAddress, quint16 portNr);
    VelRes SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 source);
    VelRes SendIrqToAddress(const QHostAddress& ipAddress, quint16 portNr, quint32 source);
    VelRes SetIrqRouting(bool enable, const QHostAddress& address, quint16 port, const QList<quint32>& uuids);
    VelRes SendIpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid, bool ecoCompatible,
                      bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid, quint32 projectEcoId);
    VelRes SendIpLinkState(quint32 logicalUnitUuid, bool linkUp);
    VelRes SendHwUnitMsg(HwMsgGenericMsg* msg);
    VelRes SendUsbProbeEvent(bool attached, bool detached, const QString& name, quint32 vendorId,
                             quint32 productId);

    // RmCallerIntf, on the queue worker.
    QList<RmCallerConnection> ConnectionsOf(const QHostAddress& peer) const override;
    bool IsLive(quint32 connectionUuid) const override;

    KsIrq* getIrq() const { return irq; }
    RemoteFileIo* getRemoteFileIo() const { return remoteFileIo; }

    // Takes the queued commands that match and have not started, and those that resource
    // management holds back to queue again after a delay (the retries of a busy link's
    // reallocation); the caller owns them.
    std::vector<std::unique_ptr<VelCmd>> WithdrawCmds(const std::function<bool(const VelCmd&)>& match);

    // The management queue; resource management hands its commands here too.
    void QueueCmd(std::unique_ptr<KsCmd> cmd) override;

    // The open-file limit that Refresh compares with, read once per process, and the files
    // the process holds open now.
    static int OpenFileLimit();
    static int CountOpenFiles();

public slots:
    // On the engine's thread: replaces the gRPC server when the process holds more than three
    // quarters of its open-file limit, as a server whose clients have all gone may still hold
    // their descriptors.
    void Refresh();

protected:
    KsGrpcService* CreateService(int port, QObject* parent) override;

private:
    KsServerRoles roles;
    KsIrq* irq;
    ResourceManagement* resourceManagement;
    std::unique_ptr<VelCmdHandler> head;
    std::unique_ptr<VelCmdQueue> queue;
    KsCmdHandler* cmdHandler = nullptr;
    RmCmdHandler* rmCmdHandler = nullptr;
    RemoteFileIo* remoteFileIo = nullptr;
};
