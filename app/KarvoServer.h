#pragma once

#include "base/LoggingQObject.h"
#include "base/VelLog.h"
#include "base/VelRes.h"
#include "server/KsPorts.h"
#include "services/KsHwUnitEngineMap.h"

#include <QFutureSynchronizer>
#include <QHash>

#include <functional>
#include <memory>

class KsCfg;
class KsDiscovery;
class KsEngineManagement;
class KsIpChangerIntf;
class KsIrq;
class KsKeepAlive;
class KsStartup;
class KsStartupFeedback;
class KsUserAccounts;
class ProbesIntf;
class ResourceManagement;

// The one top object of the process, on the main thread. It builds the parts of the server in
// box mode (1) or client mode (2), wires them, starts them and shuts them down again, and
// hosts the log that every part reaches through its Qt parent. At run time the parts meet
// without it: the hardware reaches the capture ports through the probe interface's router,
// and the server's own commands reach the parts that own their state (KsServerRoles).
class KarvoServer : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr qint32 kRunModeBox = 1;
    static constexpr qint32 kRunModeClient = 2;
    static constexpr quint8 kRestartBudget = 9;
    // How long a restart that has to wait for a capture port's step waits before it looks again.
    static constexpr int kRestartRetryMs = 10;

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

    // The parts of the current start; null while a part does not exist.
    KsCfg* getCfg() const { return parts ? parts->cfg.get() : nullptr; }
    KsUserAccounts* getUserAccounts() const { return parts ? parts->userAccounts.get() : nullptr; }
    ResourceManagement* getResourceManagement() const
    {
        return parts ? parts->resourceManagement.get() : nullptr;
    }
    KsEngineManagement* getMgmtEngine() const { return parts ? parts->mgmtEngine.get() : nullptr; }
    ProbesIntf* getProbes() const { return parts ? parts->probes.get() : nullptr; }
    KsKeepAlive* getKeepAlive() const { return parts ? parts->keepAlive.get() : nullptr; }
    // The capture ports, across the starts.
    KsHwUnitEngineMap& getHwUnitEngines() const { return *hwUnitEngines; }
    quint8 getRestartBudget() const { return restartBudget; }

signals:
    void RequestRetart();

public slots:
    void KarvoStartup(bool startManagement, bool configureBoards, bool startUnits);
    void Restart();
    void ConsoleLog(QString text, VelLog::MessageType type = VelLog::Info, bool msgBox = false);

private:
    // The probe interface is closed before it is deleted.
    struct ProbesCloser
    {
        void operator()(ProbesIntf* probes) const;
    };

    // The parts that a start builds and the shut-down takes down. Members are destroyed in
    // the reverse order of their declaration, which is the order of the shut-down: the probe
    // interface (with its router and its start-up) first, then the management engine, the
    // accounts, discovery, resource management, the keep-alive watchdog, the notifications,
    // and the configuration last. Each part that logs has the server as its Qt parent. The
    // management engine's commands have ended before any of them goes (ShutDown).
    struct Parts
    {
        std::unique_ptr<KsCfg> cfg;
        std::unique_ptr<KsIrq> irq;
        std::unique_ptr<KsKeepAlive> keepAlive;
        std::unique_ptr<ResourceManagement> resourceManagement;
        std::unique_ptr<KsDiscovery> discovery;
        std::unique_ptr<KsUserAccounts> userAccounts;
        std::unique_ptr<KsEngineManagement> mgmtEngine;
        std::unique_ptr<ProbesIntf, ProbesCloser> probes;
    };

    KsIrq* getIrq() const { return parts ? parts->irq.get() : nullptr; }

    // The steps that both starts share: the welcome line, then the configuration, discovery
    // and the accounts, each with its step check; false when a step failed. The box start
    // shuts down what an earlier start left first.
    bool StartParts(VelRes& res, bool client);
    VelRes StartInterface(bool startManagement);
    // Step check of a start: logs the result's unreported text and tells the start to stop.
    bool StepFailed(VelRes& res);
    void LogIfUnreported(VelRes& res, VelLog::MessageType type);
    // Entries below Error of the accounts' load (a file taken from its backup).
    void LogAccountWarnings(VelRes& res);

    // The box's start-up task: the run, its failure logged; then, when the task's conditions
    // hold, the resources loaded and the units started.
    VelRes RunStartup(KsStartup& startup, bool configureBoards, KsStartupFeedback& feedback);
    void LoadUnits(VelRes& res, KsStartup& startup);

    void RunTask(std::function<void()> task);

    // Declared first, destroyed last: the shut-down logs through it.
    std::unique_ptr<VelLog> log;
    const KsPorts ports;
    QString boxSettingsFile;
    // The capture ports: the map lives across restarts, its engines only as long as the parts
    // they were made with.
    std::unique_ptr<KsHwUnitEngineMap> hwUnitEngines;
    // Lives as long as the server.
    std::unique_ptr<KsIpChangerIntf> ipChanger;
    std::unique_ptr<Parts> parts;
    qint32 runMode = 0;
    quint8 restartBudget = kRestartBudget;
    // Set while ShutDown runs.
    bool shuttingDown = false;
    // The box's start-up tasks on the global thread pool read the parts: the shut-down waits
    // for them.
    QFutureSynchronizer<void> tasks;
};
