// The server object's life: construction, the two starts, the management start with the
// wiring of the parts, the shut-down and restart, and the box's start-up task.

#include "app/KarvoServer.h"

#include "base/VelVersion.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorTable.h"
#include "hwlink/pcie/PciIntf.h"
#include "probes/ProbesIntfLocal.h"
#include "probes/ProbesIntfRemote.h"
#include "resmgmt/ResourceManagement.h"
#include "sdf/bus/SdfAppendJournal.h"
#include "server/KsCfg.h"
#include "server/KsDiscovery.h"
#include "server/KsIpChangerIntf.h"
#include "server/KsKeepAlive.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"
#include "services/KsEnginePci.h"
#include "services/KsIrq.h"
#include "services/KsServerRoles.h"
#include "services/KsUserAccounts.h"
#include "startup/KsStartupFeedback.h"
#include "startup/KsStartupPci.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QTimer>
#include <QtConcurrent>

namespace {

const QString kProductName = QStringLiteral("KarvoMan");
const QString kVersion = QString::fromLatin1(kVelVersion);
const QString kBuild = QString::fromLatin1(kVelBuild);

} // namespace

KarvoServer::KarvoServer(bool logging, QObject* parent, const KsPorts& ports)
    : LoggingQObject(parent), ports(ports)
{
    ErrorTable();
    if (logging) {
        log = std::make_unique<VelLog>(this);
        log->SetColor(VelLog::Info, VelLog::Color{12, 219, 12, 255});
        log->SetColor(VelLog::Warning, VelLog::Color{135, 205, 222, 255});
        log->SetColor(VelLog::Error, VelLog::Color{255, 85, 85, 255});
        log->SetColor(VelLog::CriticalError, VelLog::Color{255, 85, 85, 255});
        log->SetConsole(logging);
        log->SetFile(true, QString("%1/log/KarvoManLog.html").arg(KsAppFolder()), true, VelLog::Html);
        connect(this, &KarvoServer::Log, this, &KarvoServer::ConsoleLog);
    }
    connect(this, &KarvoServer::RequestRetart, this, &KarvoServer::Restart);
    // Logs through the server.
    hwUnitEngines = std::make_unique<KsHwUnitEngineMap>(ports.firstCapture, ports.lastCapture, this);
    ipChanger = std::make_unique<KsIpChangerIntf>(this, ports.netSettings);
}

KarvoServer::~KarvoServer()
{
    if (ResourceManagement* resourceManagement = getResourceManagement())
        resourceManagement->ShutDownLinks();
    ShutDown();
    tasks.waitForFinished();
    // The members go in the reverse order of their declaration: the network-settings client,
    // the capture ports (none is left), then the log.
}

void KarvoServer::ProbesCloser::operator()(ProbesIntf* probes) const
{
    probes->Close();
    delete probes;
}

QHash<quint32, QString>& KarvoServer::ErrorTable()
{
    // Fills the result module's table as well, once per process.
    KsErrorTable::Table();
    return VelRes::ErrorTable();
}

void KarvoServer::ConsoleLog(QString text, VelLog::MessageType type, bool msgBox)
{
    if (log)
        log->Log(text, type, msgBox);
}

VelRes KarvoServer::Start(bool startManagement, bool configureBoards, bool startUnits)
{
    VelRes res;
    if (runMode == kRunModeBox)
        res.Append(StartKarvo(startManagement, configureBoards, startUnits));
    else if (runMode == kRunModeClient)
        res.Append(StartClient(startManagement));
    return res;
}

bool KarvoServer::StepFailed(VelRes& res)
{
    if (!res.HasError())
        return false;
    emit Log(res.ToString(true), VelLog::Info, false);
    return true;
}

void KarvoServer::LogIfUnreported(VelRes& res, VelLog::MessageType type)
{
    const VelResEntry* last = res.LastError();
    if (last && !last->getReported())
        emit Log(res.ToString(true), type, false);
}

bool KarvoServer::StartParts(VelRes& res, bool client)
{
    emit Log(
        QString("Welcome to %1 v%2 (%3) for %4\n")
            .arg(kProductName, kVersion, kBuild, client ? QStringLiteral("Client") : QStringLiteral("Karvo")),
        VelLog::Info, false);
    if (!client) {
        res.Append(ShutDown());
        if (StepFailed(res))
            return false;
    }
    parts = std::make_unique<Parts>();

    parts->cfg = std::make_unique<KsCfg>(this);
    parts->cfg->setIpChanger(ipChanger.get());
    res.Append(parts->cfg->Load(client, ports.netSettings));
    if (StepFailed(res))
        return false;

    parts->discovery =
        std::make_unique<KsDiscovery>(parts->cfg->getKarvo(), this, ports.discovery, ports.discoveryReply);

    parts->userAccounts =
        std::make_unique<KsUserAccounts>(QString("%1/cfg/ServerAccounts.bin").arg(KsAppFolder()), this);
    VelRes accounts = parts->userAccounts->Load(client);
    res.Append(accounts);
    if (StepFailed(res))
        return false;
    LogAccountWarnings(accounts);

    // Before any job can open a sample-data file again.
    for (const QString& line : SdfAppendJournal::RecoverAll())
        emit Log(line, VelLog::Warning, false);
    return true;
}

VelRes KarvoServer::StartInterface(bool startManagement)
{
    if (startManagement)
        return StartManagement();
    emit Log("Server bootloader interface started.", VelLog::Info, false);
    return VelRes();
}

VelRes KarvoServer::StartClient(bool startManagement)
{
    VelRes res;
    if (!StartParts(res, true))
        return res;

    parts->probes.reset(new ProbesIntfLocal(this));
    res.Append(StartInterface(startManagement));

    // Opened even when the management start failed.
    res.Append(parts->probes->Open());
    StepFailed(res);
    return res;
}

VelRes KarvoServer::StartKarvo(bool startManagement, bool configureBoards, bool startUnits)
{
    VelRes res;
    if (!StartParts(res, false))
        return res;

    // The PCIe link builds its command engine through the factory.
    KsEnginePci::Install();
    auto* remote = new ProbesIntfRemote(this);
    parts->probes.reset(remote);
    res.Append(remote->Open());
    if (StepFailed(res))
        return res;

    res.Append(StartInterface(startManagement));
    if (remote->getPciIntf() && remote->getPciIntf()->HasChannels())
        RunTask([this, startManagement, configureBoards, startUnits] {
            KarvoStartup(startManagement, configureBoards, startUnits);
        });

    if (res.HasError())
        LogIfUnreported(res, VelLog::CriticalError);
    return res;
}

VelRes KarvoServer::StartManagement()
{
    VelRes res;
    parts->irq = std::make_unique<KsIrq>(this);
    parts->keepAlive = std::make_unique<KsKeepAlive>();
    ResourceManagement* resourceManagement =
        new ResourceManagement(parts->probes.get(), parts->irq.get(), this);
    parts->resourceManagement.reset(resourceManagement);
    parts->irq->setResourceManagement(resourceManagement);
    // IpLinkState and IpInfo name a logical unit; the clients route unit links.
    parts->irq->setUnitLinkResolver([resourceManagement](quint32 logicalUnitUuid, quint32& unitLinkUuid) {
        return resourceManagement->FindUnitLinkUuid(logicalUnitUuid, unitLinkUuid);
    });

    // The server's own commands go to the parts that own their state.
    KsServerRoles roles;
    roles.ports = hwUnitEngines.get();
    roles.accounts = parts->userAccounts.get();
    roles.nics = parts->cfg.get();
    roles.notify = parts->irq.get();
    roles.usbProbes = parts->probes.get();
    roles.keepAlive = parts->keepAlive.get();
    parts->mgmtEngine =
        std::make_unique<KsEngineManagement>(roles, parts->irq.get(), resourceManagement, this);
    KsEngineManagement* mgmtEngine = parts->mgmtEngine.get();
    res.Append(mgmtEngine->Start(ports.management));

    // A user's connection is kept with its network interface; the last one to go ends the
    // program, and once no session is in use the management server is renewed if it holds
    // too many files.
    KsUserAccounts* accounts = parts->userAccounts.get();
    accounts->setConnections(parts->cfg->getKarvo(), resourceManagement);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(accounts, &KsUserAccounts::LastConnectionClosed, app, &QCoreApplication::quit,
                Qt::QueuedConnection);
    connect(accounts, &KsUserAccounts::SessionsFree, mgmtEngine, &KsEngineManagement::Refresh,
            Qt::QueuedConnection);

    // The capture ports are made with these; the sessions they serve go when the resources
    // are loaded anew.
    hwUnitEngines->setParts({resourceManagement, parts->irq.get(), parts->probes.get(), mgmtEngine});
    connect(resourceManagement, &ResourceManagement::ResourcesLoaded, hwUnitEngines.get(),
            &KsHwUnitEngineMap::GiveUpSessions, Qt::DirectConnection);

    if (ProbesIntf* probes = parts->probes.get()) {
        // The USB-probe events of client mode go to the management queue; what the hardware
        // sends and no capture port takes goes to resource management, the status messages to
        // the clients too once the management port serves.
        probes->setCmdSink(mgmtEngine);
        probes->setResourceManagement(resourceManagement);
        probes->setNotify(parts->irq.get());
        if (!res.HasError())
            probes->getRouter().setNotify(parts->irq.get());
    }

    if (res.HasError()) {
        QStringList texts;
        int type = VelLog::Info;
        for (int i = 0; i < res.Count(); ++i) {
            const VelResEntry* entry = res.At(i);
            type = qMax<int>(type, VelRes::ToMessageType(entry->getSeverity()));
            if (!entry->getReported())
                texts << entry->getText();
        }
        const QString text =
            texts.join('\n') + QString("\nServer managestartForBootloaderment software could not "
                                       "start on port %1.")
                                   .arg(ports.management);
        emit Log(text, VelLog::MessageType(type), true);
    } else {
        emit Log(QString("Server management interface started on port %1.").arg(ports.management),
                 VelLog::Info, false);
    }
    return res;
}

void KarvoServer::LogAccountWarnings(VelRes& res)
{
    if (!res.IsEmpty() && !res.HasError()) {
        const QString text = res.ToString(true);
        if (!text.isEmpty())
            emit Log(text, VelLog::Warning, false);
    }
}

VelRes KarvoServer::ShutDown()
{
    // Its stops turn the event loop, where a restart asked for earlier may come: it is not
    // begun a second time.
    const QScopedValueRollback<bool> inShutDown(shuttingDown, true);
    // No capture port is made from now on, and a wait for one ends.
    hwUnitEngines->BeginStop();
    // The box's start-up task reads and waits on the boards that the parts own: its register
    // waits end now, and the parts go only once it has finished.
    if (parts) {
        auto* remote = qobject_cast<ProbesIntfRemote*>(parts->probes.get());
        if (remote && remote->getPciIntf())
            remote->getPciIntf()->StopBoardWaits();
    }
    tasks.waitForFinished();
    // The hardware-unit engines use the probe interface's encoders and router, the resource
    // management and the notifications that follow: they go first, every one of them (the
    // requests of the management worker end before, their engines in the map), and no new one
    // is made until the shut-down has ended.
    hwUnitEngines->RemoveAll();
    hwUnitEngines->setParts({});
    // The management worker's commands (the USB-probe events and their acknowledgements, the
    // probe state, flash chunks, resource management's link steps) use the probe interface and
    // the parts after it. The engine goes after them; its commands end now: those of the
    // management port's calls in progress still run, the one that runs ends, and none runs
    // from then on, whatever the hot-plug watcher or resource management queues as they go.
    if (KsEngineManagement* mgmtEngine = getMgmtEngine())
        mgmtEngine->EndCommands();
    const bool started = getCfg() != nullptr;
    // The notifications outlive resource management by a moment: nothing may ask it then.
    if (KsIrq* irq = getIrq())
        irq->setUnitLinkResolver({});
    parts.reset();
    if (started)
        emit Log("Server management software shut down.", VelLog::Info, false);
    hwUnitEngines->EndStop();
    return VelRes();
}

void KarvoServer::Restart()
{
    if (shuttingDown)
        return;
    // Asked for while the main thread makes or destroys a capture port (whose stop turns the
    // event loop): the restart waits until that step is over, as its shut-down would wait for
    // the step below it.
    if (hwUnitEngines->InMainThreadStep()) {
        QTimer::singleShot(kRestartRetryMs, this, &KarvoServer::Restart);
        return;
    }
    ShutDown();
    Start(true, true, true);
}

void KarvoServer::RunTask(std::function<void()> task)
{
    tasks.addFuture(QtConcurrent::run(task));
}

// ---- The box's start-up task ------------------------------------------------------------

VelRes KarvoServer::RunStartup(KsStartup& startup, bool configureBoards, KsStartupFeedback& feedback)
{
    VelRes res = startup.Run(configureBoards, &feedback);
    if (res.HasError())
        LogIfUnreported(res, VelLog::CriticalError);
    return res;
}

void KarvoServer::LoadUnits(VelRes& res, KsStartup& startup)
{
    // Whatever the load's outcome, the sessions the ports served are gone (the ports hear of
    // it from resource management).
    res.Append(getResourceManagement()->LoadResources());
    if (!res.HasError())
        res.Append(getProbes()->StartUp(&startup));
}

void KarvoServer::KarvoStartup(bool startManagement, bool configureBoards, bool startUnits)
{
    auto* remote = qobject_cast<ProbesIntfRemote*>(getProbes());
    if (!remote)
        return;
    KsStartupFeedback feedback;
    VelRes res;
    {
        // Made on this pool thread: it logs through the server without being its child.
        KsStartupPci startup(remote->getPciIntf(), this);
        if (!boxSettingsFile.isEmpty())
            startup.setBoxSettings(KsBoxSettings::LoadFile(boxSettingsFile));
        res = RunStartup(startup, configureBoards, feedback);
        if (!feedback.getGoldenFpgaFirmware() && !feedback.getRebootKarvo() &&
            !feedback.getRestartServerApp() && startManagement && startUnits && getResourceManagement())
            LoadUnits(res, startup);
    }
    if (feedback.getRestartServerApp()) {
        if (restartBudget > 0) {
            --restartBudget;
            emit Log("Restaring Karvo Manager...", VelLog::Info, false);
            emit RequestRetart();
        } else {
            emit Log(QString("Karvo Manager failed to start for %1 times. Shutting down Karvo Manager.")
                         .arg(kRestartBudget + 1),
                     VelLog::CriticalError, false);
        }
    } else {
        restartBudget = kRestartBudget;
    }
    if (res.HasError()) {
        const QString text = res.ToString(true);
        if (!text.isEmpty())
            emit Log(text, VelLog::Error, false);
    }
}
