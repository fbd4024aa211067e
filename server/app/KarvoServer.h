#pragma once

#include "base/KsCmd.h"
#include "base/VelLog.h"
#include "base/VelRes.h"
#include "services/KsHwUnitEngineMap.h"
#include "services/KsServerIntf.h"

#include <QFutureSynchronizer>
#include <QHash>
#include <QObject>
#include <QSemaphore>
#include <QSharedPointer>

#include <atomic>
#include <functional>

class HwCmd;
class HwMsg;
class HwMsgHandler;
class KsCfg;
class KsDiscovery;
class KsEngineHwUnit;
class KsEngineManagement;
class KsIpChangerIntf;
class KsIrq;
class KsUserAccounts;
class ProbesIntf;
class VelLog;

// One request of a worker thread to create or delete a hardware-unit engine on the main
// thread. Shared by the requester and the queued slot, so that a requester that gives up
// (the server is shutting down) leaves nothing dangling behind.
struct KsHwUnitEngineRequest
{
    enum State
    {
        Pending = 0,
        Taken = 1,    // the slot runs it; the requester waits for done
        Abandoned = 2 // the requester gave up; the slot does nothing
    };
    std::atomic<int> state{Pending};
    quint16 port = 0;
    quint32 sessionUuid = 0;
    KsEngineHwUnit* engine = nullptr;
    VelRes res;
    QSemaphore done;
};
using KsHwUnitEngineRequestPtr = QSharedPointer<KsHwUnitEngineRequest>;
Q_DECLARE_METATYPE(KsHwUnitEngineRequestPtr)

// The one top object of the process. Lives on the main thread, hosts the log, owns every
// component and brings them up in box mode (1) or client mode (2).
class KarvoServer : public QObject, public KsServerIntf
{
    Q_OBJECT
public:
    static constexpr qint32 kRunModeBox = 1;
    static constexpr qint32 kRunModeClient = 2;
    static constexpr quint8 kRestartBudget = 9;

    explicit KarvoServer(bool logging, QObject* parent = nullptr);
    ~KarvoServer() override;

    void setRunMode(qint32 value) { runMode = value; }
    qint32 getRunMode() const { return runMode; }

    VelRes Start(bool startManagement, bool configureBoards, bool startUnits);
    VelRes StartKarvo(bool startManagement, bool configureBoards, bool startUnits);
    VelRes StartClient(bool startManagement);
    VelRes StartManagement();
    VelRes ShutDown();
    void LogResult(VelRes& res);
    static QHash<quint32, QString>& ErrorTable();

    VelRes AddHwUnitEngine(quint16 port, quint32 sessionUuid);
    VelRes RemoveHwUnitEngine(quint16 port);
    void MoveCaptureContexts(KsEngineHwUnit* engine, quint32 sessionUuid);

    KsEngineManagement* getMgmtEngine() const { return mgmtEngine; }
    ProbesIntf* getProbes() const { return probes; }
    KsCfg* getCfg() const { return cfg; }
    KsUserAccounts* getUserAccounts() const { return userAccounts; }
    const KsHwUnitEngineMap& getHwUnitEngines() const { return hwUnitEngines; }
    quint8 getRestartBudget() const { return restartBudget; }

    // KsServerIntf
    ResourceManagement* getResourceManagement() const override { return resourceManagement; }
    KsKeepAlive* getKeepAlive() const override { return keepAlive; }
    VelResV<quint16> GetFreePortNr(quint32 sessionUuid) override;
    VelRes ReleasePortNr(quint16 port) override;
    VelResV<quint32> ConnectUser(const QString& userName, const QByteArray& password,
                                 const QHostAddress& ipAddress, quint16 portNr) override;
    VelRes DisconnectUser(quint32 uuid) override;
    VelRes AddUser(const QString& fullName, const QString& userName, const QByteArray& password, qint32 role,
                   const QString& emailAddress) override;
    VelRes EditUser(const QString& fullName, const QString& userName, qint32 role,
                    const QString& emailAddress) override;
    VelRes DeleteUser(const QString& userName) override;
    VelRes ChangePassword(const QString& userName, const QByteArray& password,
                          const QByteArray& newPassword) override;
    KsUserAccounts* GetUsersInfo() override;
    QList<KsCfgNic*>* GetNicList() override;
    VelRes ChangeNicAddress(const QString& nicName, const QHostAddress& address, const QHostAddress& subnet,
                            const QHostAddress& gateway, qint32 delay) override;
    VelRes EnableIrq(bool enable, const QHostAddress& address, quint16 port) override;
    VelRes IrqRouting(bool enable, const QHostAddress& address, quint16 port,
                      const QList<quint32>& uuids) override;
    VelRes SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 source) override;
    VelRes SendIrqTo(const QHostAddress& address, quint16 port, quint32 source) override;
    VelRes IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid, bool ecoCompatible,
                  bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid,
                  quint32 projectEcoId) override;
    VelRes IpLinkState(quint32 logicalUnitUuid, bool linkUp) override;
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
    void Log(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);
    void NewHwUnitEngine(KsHwUnitEngineRequestPtr request);
    void DeleteHwUnitEngine(KsHwUnitEngineRequestPtr request);
    void RequestRefresh();
    void RequestRetart();

public slots:
    void QueueCmd(KsCmd* cmd);
    void KarvoStartup(bool startManagement, bool configureBoards, bool startUnits);
    void ProbeStartup(bool startManagement);
    void Refresh();
    void Restart();
    void ConsoleLog(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);
    void NewHwUnitEngineSlot(KsHwUnitEngineRequestPtr request);
    void DeleteHwUnitEngineSlot(KsHwUnitEngineRequestPtr request);
    void HwCmdSlot(HwCmd* cmd);
    void HwMsgSlot(HwMsg* msg);

private:
    // Step check of a start: logs the result's unreported text and tells the start to stop.
    bool StepFailed(VelRes& res);
    void LogIfUnreported(VelRes& res, VelLog::MessageType type);
    // Entries below Error of the accounts' load (a file taken from its backup).
    void LogAccountWarnings(VelRes& res);
    void RemoveAllHwUnitEngines();
    void RunTask(std::function<void()> task);
    // Waits until the main thread has run the request; false when the request was given up
    // because the server shuts down.
    bool WaitForMainThread(const KsHwUnitEngineRequestPtr& request);

    KsCfg* cfg = nullptr;
    KsDiscovery* discovery = nullptr;
    KsIpChangerIntf* ipChanger = nullptr;
    KsUserAccounts* userAccounts = nullptr;
    KsIrq* irq = nullptr;
    KsKeepAlive* keepAlive = nullptr;
    KsEngineManagement* mgmtEngine = nullptr;
    KsHwUnitEngineMap hwUnitEngines;
    qint32 runMode = 0;
    ProbesIntf* probes = nullptr;
    HwMsgHandler* hwMsgHandler = nullptr;
    ResourceManagement* resourceManagement = nullptr;
    VelLog* log = nullptr;
    quint8 restartBudget = kRestartBudget;
    // Set while ShutDown tears the components down: a request to create an engine is then
    // refused, and a requester that waits for the main thread gives up.
    std::atomic<bool> stopping{false};
    // The start-up tasks on the global thread pool read the members: the destructor waits
    // for them.
    QFutureSynchronizer<void> tasks;
};
