// The server object's life: construction, the two starts, the management start, the
// shut-down and restart, and the start-up tasks with the refresh. The engines and command
// paths are in KarvoServerEngines.cpp, the role operations in KarvoServerRoles.cpp.

#include "server/app/KarvoServer.h"

#include "base/VelVersion.h"
#include "hwlink/HwCmd.h"
#include "hwlink/HwMsg.h"
#include "hwlink/HwMsgGenericMsg.h"
#include "hwlink/PciIntf.h"
#include "hwlink/probes/ProbesIntfLocal.h"
#include "hwlink/probes/ProbesIntfRemote.h"
#include "resmgmt/ResourceManagement.h"
#include "sdf/bus/SdfAppendJournal.h"
#include "server/KsAppFolder.h"
#include "server/KsCfg.h"
#include "server/KsDiscovery.h"
#include "server/KsErrorTable.h"
#include "server/KsIpChangerIntf.h"
#include "server/KsKeepAlive.h"
#include "services/HwMsgHandler.h"
#include "services/KsEngineManagement.h"
#include "services/KsEnginePci.h"
#include "services/KsIrq.h"
#include "services/KsUserAccounts.h"
#include "startup/KsStartupPci.h"
#include "startup/KsStartupUsb.h"

#include <QCoreApplication>
#include <QDir>
#include <QtConcurrent>

#include <sys/resource.h>

#include <limits>

namespace {

const QString kProductName = QStringLiteral("KarvoMan");
const QString kVersion = QString::fromLatin1(kVelVersion);
const QString kBuild = QString::fromLatin1(kVelBuild);

void RegisterHandshakeTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<KsHwUnitEngineRequestPtr>("KsHwUnitEngineRequestPtr");
        qRegisterMetaType<KsCmd*>("KsCmd*");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

KarvoServer::KarvoServer(bool logging, QObject* parent, const KsPorts& ports)
    : LoggingQObject(parent), ports(ports)
{
    RegisterHandshakeTypes();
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
    connect(this, &KarvoServer::NewHwUnitEngine, this, &KarvoServer::NewHwUnitEngineSlot);
    connect(this, &KarvoServer::DeleteHwUnitEngine, this, &KarvoServer::DeleteHwUnitEngineSlot);
    connect(this, &KarvoServer::RequestRefresh, this, &KarvoServer::Refresh);
    ipChanger = std::make_unique<KsIpChangerIntf>(this, ports.netSettings);
}

KarvoServer::~KarvoServer()
{
    if (ResourceManagement* resourceManagement = getResourceManagement())
        resourceManagement->ShutDownLinks();
    ShutDown();
    tasks.waitForFinished();
    // The members go in the reverse order of their declaration: the network-settings client,
    // then the log.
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
    res.Append(parts->cfg->Load(client, ports.netSettings));
    if (StepFailed(res))
        return false;

    parts->discovery =
        std::make_unique<KsDiscovery>(parts->cfg->getKarvo(), this, ports.discovery, ports.discoveryReply);

    parts->userAccounts =
        std::make_unique<KsUserAccounts>(QString("%1/cfg/ServerAccounts.bin").arg(KsAppFolder()));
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

void KarvoServer::ConnectProbes(ProbesIntf* probes, bool queueCommands)
{
    // The hardware paths run on the thread that delivers, without a queue.
    connect(probes, &ProbesIntf::HwMsgSignal, this, &KarvoServer::HwMsgSlot, Qt::DirectConnection);
    connect(probes, &ProbesIntf::HwCmdSignal, this, &KarvoServer::HwCmdSlot, Qt::DirectConnection);
    if (queueCommands)
        connect(probes, &ProbesIntf::KsCmdSignal, this, &KarvoServer::QueueCmd);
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
    ConnectProbes(parts->probes.get(), true);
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
    ConnectProbes(remote, false);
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
    connect(resourceManagement, &ResourceManagement::QueueCmdReq, this, &KarvoServer::QueueCmd);
    parts->irq->setResourceManagement(resourceManagement);
    // IpLinkState and IpInfo name a logical unit; the clients route unit links.
    parts->irq->setUnitLinkResolver([resourceManagement](quint32 logicalUnitUuid, quint32& unitLinkUuid) {
        return resourceManagement->FindUnitLinkUuid(logicalUnitUuid, unitLinkUuid);
    });

    parts->mgmtEngine =
        std::make_unique<KsEngineManagement>(Roles(), parts->irq.get(), resourceManagement, this);
    res.Append(parts->mgmtEngine->Start(ports.management));
    if (!res.HasError())
        parts->hwMsgHandler = std::make_unique<HwMsgHandler>(&hwUnitEngines, parts->mgmtEngine.get(), this);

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
    {
        // Under the hand-shake mutex, so that a requester that has just found stopping unset
        // is already waiting when the notification comes.
        std::lock_guard<std::mutex> lock(handshakeMutex);
        stopping = true;
    }
    handshakeDone.notify_all();
    // The box's start-up task reads and waits on the boards that the parts own: its register
    // waits end now, and the parts go only once it has finished.
    if (parts) {
        auto* remote = qobject_cast<ProbesIntfRemote*>(parts->probes.get());
        if (remote && remote->getPciIntf())
            remote->getPciIntf()->StopBoardWaits();
    }
    tasks.waitForFinished();
    // The hardware-unit engines use the probe interface's encoders, the resource
    // management and the notifications that follow: they go first.
    RemoveAllHwUnitEngines();
    const bool started = getCfg() != nullptr;
    // The notifications outlive resource management by a moment: nothing may ask it then.
    if (KsIrq* irq = getIrq())
        irq->setUnitLinkResolver({});
    parts.reset();
    // An engine that a request given up during the shut-down put back.
    RemoveAllHwUnitEngines();
    if (started)
        emit Log("Server management software shut down.", VelLog::Info, false);
    stopping = false;
    return VelRes();
}

void KarvoServer::Restart()
{
    ShutDown();
    Start(true, true, true);
}

void KarvoServer::RunTask(std::function<void()> task)
{
    tasks.addFuture(QtConcurrent::run(task));
}

// ---- Start-up tasks and refresh --------------------------------------------------------

VelRes KarvoServer::RunStartup(KsStartup& startup, bool configureBoards, KsStartupFeedback& feedback)
{
    VelRes res = startup.Run(configureBoards, &feedback);
    if (res.HasError())
        LogIfUnreported(res, VelLog::CriticalError);
    return res;
}

void KarvoServer::LoadUnits(VelRes& res, KsStartup& startup)
{
    res.Append(getResourceManagement()->LoadResources());
    // Whatever the load's outcome, the sessions the ports served are gone.
    GiveUpEngineSessions();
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

void KarvoServer::ProbeStartup(bool startManagement, quint64 opening)
{
    KsStartupFeedback feedback;
    VelRes res;
    {
        // Made on this pool thread: it logs through the server without being its child.
        KsStartupUsb startup(this);
        res = RunStartup(startup, false, feedback);
        if (startManagement && getResourceManagement() && getProbes())
            LoadUnits(res, startup);
    }
    if (res.HasError()) {
        HwMsgGenericMsg msg;
        msg.setMsgType(StatusSeverity::Critical);
        if (res.Count() > 0) {
            msg.setErrCode(res.At(0)->getCode());
            msg.setMessage(res.At(0)->getText());
        }
        HwMsgSlot(&msg);
        return;
    }
    auto* probes = qobject_cast<ProbesIntfLocal*>(getProbes());
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    if (!mgmtEngine || !probes)
        return;
    // The probe may have gone while this ran (its detach notice is out, its driver closed) or
    // a newer attach may have replaced its driver: then there is nothing to announce here.
    std::lock_guard<std::mutex> lock(usbEventMutex);
    QString name;
    quint32 vendorId = 0;
    quint32 productId = 0;
    if (probes->GetOpenedUsbProbe(opening, name, vendorId, productId))
        mgmtEngine->SendUsbProbeEvent(true, false, name, vendorId, productId);
}

int KarvoServer::CountOpenFiles()
{
    const QDir fds(QString("/proc/%1/fd").arg(QCoreApplication::applicationPid()));
    return int(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

int KarvoServer::OpenFileLimit()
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

void KarvoServer::Refresh()
{
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    if (!mgmtEngine)
        return;
    VelRes res;
    const int count = CountOpenFiles();
    const qint64 limit = OpenFileLimit();
    if (limit * 3 / 4 < count)
        mgmtEngine->RestartServer();
    LogResult(res);
}
