#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelLog.h"
#include "base/VelRes.h"
#include "server/KsPorts.h"
#include "services/KsAccountsIntf.h"
#include "services/KsHwUnitEngineMap.h"
#include "services/KsNicsIntf.h"
#include "services/KsNotifyIntf.h"
#include "services/KsPortsIntf.h"
#include "services/KsServerRoles.h"
#include "services/KsUsbProbesIntf.h"

#include <QFutureSynchronizer>
#include <QHash>
#include <QSharedPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class HwCmd;
class HwMsg;
class HwMsgHandler;
class KsCfg;
class KsDiscovery;
class KsEngineHwUnit;
class KsEngineManagement;
class KsIpChangerIntf;
class KsIrq;
class KsStartup;
class KsStartupFeedback;
class KsUserAccounts;
class ProbesIntf;
class ResourceManagement;

// One request of a worker thread to create or delete a hardware-unit engine on the main
// thread. Shared by the requester and the queued slot, so that a requester that gives up
// (the server is shutting down) leaves nothing dangling behind.
struct KsHwUnitEngineRequest
{
    enum State
    {
        Pending = 0,
        Taken = 1,    // the slot runs it; the requester waits for finished
        Abandoned = 2 // the requester gave up; the slot does nothing
    };
    std::atomic<int> state{Pending};
    quint16 port = 0;
    quint32 sessionUuid = 0;
    KsEngineHwUnit* engine = nullptr;
    VelRes res;
    bool finished = false; // under the server's handshake mutex
};
using KsHwUnitEngineRequestPtr = QSharedPointer<KsHwUnitEngineRequest>;
Q_DECLARE_METATYPE(KsHwUnitEngineRequestPtr)

// The one top object of the process, on the main thread. It builds the parts of the server in
// box mode (1) or client mode (2), wires them, starts them and shuts them down again, hosts
// the log that every part reaches through its Qt parent, and plays the roles through which
// the server's own commands reach it.
class KarvoServer : public LoggingQObject,
                    public KsPortsIntf,
                    public KsAccountsIntf,
                    public KsNicsIntf,
                    public KsNotifyIntf,
                    public KsUsbProbesIntf
{
    Q_OBJECT
public:
    static constexpr qint32 kRunModeBox = 1;
    static constexpr qint32 kRunModeClient = 2;
    static constexpr quint8 kRestartBudget = 9;

    // ports: those the server binds and those of the box's network-settings service; the
    // program's by default.
    explicit KarvoServer(bool logging, QObject* parent = nullptr, const KsPorts& ports = KsPorts());
    ~KarvoServer() override;

    void setRunMode(qint32 value) { runMode = value; }
    qint32 getRunMode() const { return runMode; }
    const KsPorts& getPorts() const { return ports; }
    // The box's settings file that the board start-up reads; empty (the default) for
    // KsBoxCfg.ini next to the executable.
    void setBoxSettingsFile(const QString& path) { boxSettingsFile = path; }

    VelRes Start(bool startManagement, bool configureBoards, bool startUnits);
    VelRes StartKarvo(bool startManagement, bool configureBoards, bool startUnits);
    VelRes StartClient(bool startManagement);
    VelRes StartManagement();
    VelRes ShutDown();
    // LogResult, which logs a result's errors, is LoggingQObject's.
    static QHash<quint32, QString>& ErrorTable();

    VelRes AddHwUnitEngine(quint16 port, quint32 sessionUuid);
    VelRes RemoveHwUnitEngine(quint16 port);
    void MoveCaptureContexts(KsEngineHwUnit* engine, quint32 sessionUuid);
    // The ports of the session's engines other than port.
    QList<quint16> OtherPortsOfSession(quint16 port, quint32 sessionUuid) const;

    // The parts of the current start; null while a part does not exist.
    KsCfg* getCfg() const { return parts ? parts->cfg.get() : nullptr; }
    KsUserAccounts* getUserAccounts() const { return parts ? parts->userAccounts.get() : nullptr; }
    ResourceManagement* getResourceManagement() const
    {
        return parts ? parts->resourceManagement.get() : nullptr;
    }
    KsEngineManagement* getMgmtEngine() const { return parts ? parts->mgmtEngine.get() : nullptr; }
    ProbesIntf* getProbes() const { return parts ? parts->probes.get() : nullptr; }
    const KsHwUnitEngineMap& getHwUnitEngines() const { return hwUnitEngines; }
    quint8 getRestartBudget() const { return restartBudget; }

    // The roles, for the management engine's command handler.
    KsServerRoles Roles() { return KsServerRoles::Of(this); }

    // KsPortsIntf
    VelResV<quint16> GetFreePortNr(quint32 sessionUuid) override;
    VelRes ReleasePortNr(quint16 port, quint32 sessionUuid) override;
    VelResV<quint32> ConnectUser(const QString& userName, const QByteArray& password,
                                 const QHostAddress& ipAddress, quint16 portNr) override;
    VelRes DisconnectUser(quint32 uuid) override;
    KsKeepAlive* getKeepAlive() const override { return parts ? parts->keepAlive.get() : nullptr; }

    // KsAccountsIntf
    VelRes AddUser(const QString& fullName, const QString& userName, const QByteArray& password, qint32 role,
                   const QString& emailAddress) override;
    VelRes EditUser(const QString& fullName, const QString& userName, qint32 role,
                    const QString& emailAddress) override;
    VelRes DeleteUser(const QString& userName) override;
    VelRes ChangePassword(const QString& userName, const QByteArray& password,
                          const QByteArray& newPassword) override;
    KsUserAccounts* GetUsersInfo() override;

    // KsNicsIntf
    QList<KsCfgNic*>* GetNicList() override;
    VelRes ChangeNicAddress(const QString& nicName, const QHostAddress& address, const QHostAddress& subnet,
                            const QHostAddress& gateway, qint32 delay) override;

    // KsNotifyIntf
    VelRes EnableIrq(bool enable, const QHostAddress& address, quint16 port) override;
    VelRes IrqRouting(bool enable, const QHostAddress& address, quint16 port,
                      const QList<quint32>& uuids) override;
    VelRes SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 source) override;
    VelRes SendIrqTo(const QHostAddress& address, quint16 port, quint32 source) override;
    VelRes IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid, bool ecoCompatible,
                  bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid,
                  quint32 projectEcoId) override;
    VelRes IpLinkState(quint32 logicalUnitUuid, bool linkUp) override;

    // KsUsbProbesIntf
    VelRes UsbProbeAttached() override;
    VelRes UsbProbeDetached() override;
    VelRes UsbProbeAttachedAck() override;
    VelRes UsbProbeDetachedAck() override;
    bool GetUsbProbeState(bool& connected, bool& inUse, QString& name, quint32& vendorId,
                          quint32& productId) override;
    void GetUsbProbeInfo(QString& serialNumber, quint32& fpgaRevision, quint32& fpgaBuild,
                         bool& isPageFactory, bool& isPageGolden) override;
    VelRes ProgramFlash(quint32 target, bool start, bool last, quint32 address,
                        const QByteArray& data) override;

    // The open-file limit that Refresh compares with, read once per process.
    static int OpenFileLimit();
    static int CountOpenFiles();

signals:
    void NewHwUnitEngine(KsHwUnitEngineRequestPtr request);
    void DeleteHwUnitEngine(KsHwUnitEngineRequestPtr request);
    void RequestRefresh();
    void RequestRetart();

public slots:
    void QueueCmd(KsCmd* cmd);
    void KarvoStartup(bool startManagement, bool configureBoards, bool startUnits);
    // opening: the probe driver's number (ProbesIntfLocal::getUsbOpening) this start-up is for.
    void ProbeStartup(bool startManagement, quint64 opening);
    void Refresh();
    void Restart();
    void ConsoleLog(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);
    void NewHwUnitEngineSlot(KsHwUnitEngineRequestPtr request);
    void DeleteHwUnitEngineSlot(KsHwUnitEngineRequestPtr request);
    void HwCmdSlot(HwCmd* cmd);
    void HwMsgSlot(HwMsg* msg);

private:
    // Every capture port lets go of the USB probe's encoder, before the probe is closed.
    void DetachEnginesFromProbe();
    // The resources were loaded anew, and with them the sessions, each one free: every
    // capture port that exists now served a session that has gone (KsEngineHwUnit::GiveUpSession).
    void GiveUpEngineSessions();
    // A port opened for a session that its new take-up no longer holds: a resource load came
    // between the take-up and the port (GiveUpEngineSessions missed the port, or it came after).
    void GiveUpIfSessionFree(KsEngineHwUnit* engine, quint32 sessionUuid);
    // The probe interface is closed before it is deleted.
    struct ProbesCloser
    {
        void operator()(ProbesIntf* probes) const;
    };

    // The parts that a start builds and the shut-down takes down. Members are destroyed in
    // the reverse order of their declaration, which is the order of the shut-down: the probe
    // interface first, then the management engine, the hardware-message handler, the
    // accounts, discovery, resource management, the keep-alive watchdog, the notifications,
    // and the configuration last. Each part that logs has the server as its Qt parent.
    struct Parts
    {
        std::unique_ptr<KsCfg> cfg;
        std::unique_ptr<KsIrq> irq;
        std::unique_ptr<KsKeepAlive> keepAlive;
        std::unique_ptr<ResourceManagement> resourceManagement;
        std::unique_ptr<KsDiscovery> discovery;
        std::unique_ptr<KsUserAccounts> userAccounts;
        std::unique_ptr<HwMsgHandler> hwMsgHandler;
        std::unique_ptr<KsEngineManagement> mgmtEngine;
        std::unique_ptr<ProbesIntf, ProbesCloser> probes;
    };

    KsIrq* getIrq() const { return parts ? parts->irq.get() : nullptr; }
    HwMsgHandler* getHwMsgHandler() const { return parts ? parts->hwMsgHandler.get() : nullptr; }

    // The steps that both starts share: the welcome line, then the configuration, discovery
    // and the accounts, each with its step check; false when a step failed. The box start
    // shuts down what an earlier start left first.
    bool StartParts(VelRes& res, bool client);
    // Wires the probe interface's hardware paths; a local one also queues its commands.
    void ConnectProbes(ProbesIntf* probes, bool queueCommands);
    VelRes StartInterface(bool startManagement);
    // Step check of a start: logs the result's unreported text and tells the start to stop.
    bool StepFailed(VelRes& res);
    void LogIfUnreported(VelRes& res, VelLog::MessageType type);
    // Entries below Error of the accounts' load (a file taken from its backup).
    void LogAccountWarnings(VelRes& res);

    // The first steps of both start-up tasks: the run, and its failure logged; then, when
    // the task's conditions hold, LoadUnits loads the resources and starts the units.
    VelRes RunStartup(KsStartup& startup, bool configureBoards, KsStartupFeedback& feedback);
    void LoadUnits(VelRes& res, KsStartup& startup);

    void RemoveAllHwUnitEngines();
    void RunTask(std::function<void()> task);
    // Waits until the main thread has run the request; false when the request was given up
    // because the server shuts down.
    bool WaitForMainThread(const KsHwUnitEngineRequestPtr& request);
    void Finish(const KsHwUnitEngineRequestPtr& request);

    // Declared first, destroyed last: the shut-down logs through it.
    std::unique_ptr<VelLog> log;
    const KsPorts ports;
    QString boxSettingsFile;
    KsHwUnitEngineMap hwUnitEngines;
    // Lives as long as the server.
    std::unique_ptr<KsIpChangerIntf> ipChanger;
    std::unique_ptr<Parts> parts;
    qint32 runMode = 0;
    quint8 restartBudget = kRestartBudget;
    // Set while ShutDown tears the parts down: a request to create an engine is then refused,
    // and a requester that waits for the main thread gives up.
    std::atomic<bool> stopping{false};
    // The engine hand-shakes: a requester waits on handshakeDone until its request is
    // finished or the server stops.
    std::mutex handshakeMutex;
    std::condition_variable handshakeDone;
    // Held by a probe start-up's attach notice and by a detach from its notice to the probe's
    // release: the attach notice of a probe that went meanwhile is not sent after the detach.
    std::mutex usbEventMutex;
    // The start-up tasks on the global thread pool read the parts: the destructor waits for
    // them.
    QFutureSynchronizer<void> tasks;
};
