#include "server/app/KarvoServer.h"

#include "base/VelPrintable.h"
#include "capture/CaptureControl.h"
#include "capture/CcContext.h"
#include "hwlink/HwCmd.h"
#include "hwlink/HwMsg.h"
#include "hwlink/HwMsgGenericMsg.h"
#include "hwlink/ProbesIntfLocal.h"
#include "hwlink/ProbesIntfRemote.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmHwUnit.h"
#include "server/KsAppFolder.h"
#include "server/KsCfg.h"
#include "server/KsCfgKarvo.h"
#include "server/KsCfgNic.h"
#include "server/KsDiscovery.h"
#include "server/KsErrorCodes.h"
#include "server/KsErrorTable.h"
#include "server/KsIpChangerIntf.h"
#include "server/KsKeepAlive.h"
#include "server/KsUserConnection.h"
#include "server/KsUuidCounter.h"
#include "services/HwMsgHandler.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"
#include "services/KsIrq.h"
#include "services/KsUserAccounts.h"
#include "startup/KsStartupPci.h"
#include "startup/KsStartupUsb.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QMutexLocker>
#include <QtConcurrent>

#include <sys/resource.h>

namespace {

const QString kProductName = QStringLiteral("KarvoMan");
const QString kVersion = QStringLiteral("2.1.0");
const QString kBuild = QStringLiteral("241218");

void RegisterHandshakeTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<KsHwUnitEngineRequestPtr>("KsHwUnitEngineRequestPtr");
        qRegisterMetaType<KsCmd*>("KsCmd*");
        return true;
    }();
    Q_UNUSED(registered);
}

// Quits the event loop of the main thread from any thread.
void QuitApplication()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace

KarvoServer::KarvoServer(bool logging, QObject* parent) : QObject(parent)
{
    RegisterHandshakeTypes();
    ErrorTable();
    if (logging) {
        log = new VelLog(this);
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
    ipChanger = new KsIpChangerIntf();
    connect(ipChanger, &KsIpChangerIntf::Log, this, &KarvoServer::Log);
}

KarvoServer::~KarvoServer()
{
    if (resourceManagement)
        resourceManagement->ShutDownLinks();
    ShutDown();
    tasks.waitForFinished();
    delete ipChanger;
    ipChanger = nullptr;
    RemoveAllHwUnitEngines();
    delete log;
    log = nullptr;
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

VelRes KarvoServer::StartClient(bool startManagement)
{
    VelRes res;
    emit Log(QString("Welcome to %1 v%2 (%3) for Client\n").arg(kProductName, kVersion, kBuild), VelLog::Info,
             false);

    cfg = new KsCfg();
    connect(cfg, &KsCfg::Log, this, &KarvoServer::Log);
    res.Append(cfg->Load(true));
    if (StepFailed(res))
        return res;

    discovery = new KsDiscovery(cfg->getKarvo(), this);

    userAccounts = new KsUserAccounts(QString("%1/cfg/ServerAccounts.bin").arg(KsAppFolder()));
    VelRes accounts = userAccounts->Load(true);
    res.Append(accounts);
    if (StepFailed(res))
        return res;
    LogAccountWarnings(accounts);

    probes = new ProbesIntfLocal();
    connect(probes, &ProbesIntf::HwMsgSignal, this, &KarvoServer::HwMsgSlot, Qt::DirectConnection);
    connect(probes, &ProbesIntf::HwCmdSignal, this, &KarvoServer::HwCmdSlot, Qt::DirectConnection);
    connect(probes, &ProbesIntf::KsCmdSignal, this, &KarvoServer::QueueCmd);
    connect(probes, &ProbesIntf::Log, this, &KarvoServer::Log);

    if (startManagement)
        res.Append(StartManagement());
    else
        emit Log("Server bootloader interface started.", VelLog::Info, false);

    // Opened even when the management start failed.
    res.Append(probes->Open());
    StepFailed(res);
    return res;
}

VelRes KarvoServer::StartKarvo(bool startManagement, bool configureBoards, bool startUnits)
{
    VelRes res;
    emit Log(QString("Welcome to %1 v%2 (%3) for Karvo\n").arg(kProductName, kVersion, kBuild), VelLog::Info,
             false);

    res.Append(ShutDown());
    if (StepFailed(res))
        return res;

    cfg = new KsCfg();
    connect(cfg, &KsCfg::Log, this, &KarvoServer::Log);
    res.Append(cfg->Load(false));
    if (StepFailed(res))
        return res;

    discovery = new KsDiscovery(cfg->getKarvo(), this);

    userAccounts = new KsUserAccounts(QString("%1/cfg/ServerAccounts.bin").arg(KsAppFolder()));
    VelRes accounts = userAccounts->Load(false);
    res.Append(accounts);
    if (StepFailed(res))
        return res;
    LogAccountWarnings(accounts);

    auto* remote = new ProbesIntfRemote();
    probes = remote;
    connect(probes, &ProbesIntf::HwMsgSignal, this, &KarvoServer::HwMsgSlot, Qt::DirectConnection);
    connect(probes, &ProbesIntf::HwCmdSignal, this, &KarvoServer::HwCmdSlot, Qt::DirectConnection);
    res.Append(probes->Open());
    if (StepFailed(res))
        return res;

    if (!res.HasError()) {
        if (startManagement)
            res.Append(StartManagement());
        else
            emit Log("Server bootloader interface started.", VelLog::Info, false);
    }

    if (remote->getPciIntf()->HasChannels())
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
    irq = new KsIrq(resourceManagement);
    connect(irq, &KsIrq::Log, this, &KarvoServer::Log);
    keepAlive = new KsKeepAlive();
    if (!res.HasError()) {
        resourceManagement = new ResourceManagement(probes, irq, this);
        connect(resourceManagement, &ResourceManagement::QueueCmdReq, this, &KarvoServer::QueueCmd);
        irq->setResourceManagement(resourceManagement);
    }
    if (!res.HasError()) {
        mgmtEngine = new KsEngineManagement(this, irq, nullptr);
        connect(mgmtEngine, &KsEngine::Log, this, &KarvoServer::Log);
        res.Append(mgmtEngine->Start());
        if (!res.HasError()) {
            // Its Log reaches the server's through the Qt parent.
            hwMsgHandler = new HwMsgHandler(&hwUnitEngines, mgmtEngine, this);
        }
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
                                   .arg(KsEngineManagement::kPort);
        emit Log(text, VelLog::MessageType(type), true);
    } else {
        emit Log(QString("Server management interface started on port %1.").arg(KsEngineManagement::kPort),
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

void KarvoServer::RemoveAllHwUnitEngines()
{
    for (KsEngineHwUnit* engine : hwUnitEngines.TakeAll()) {
        const quint16 port = engine->getPort();
        engine->Stop();
        delete engine;
        KsEngine::ReleasePort(port);
    }
}

VelRes KarvoServer::ShutDown()
{
    stopping = true;
    // The hardware-unit engines use the probe interface's encoders, the resource
    // management and the notifications that follow: they go first.
    RemoveAllHwUnitEngines();
    if (probes) {
        probes->Close();
        delete probes;
        probes = nullptr;
    }
    delete mgmtEngine;
    mgmtEngine = nullptr;
    delete hwMsgHandler;
    hwMsgHandler = nullptr;
    delete userAccounts;
    userAccounts = nullptr;
    delete discovery;
    discovery = nullptr;
    delete resourceManagement;
    resourceManagement = nullptr;
    delete keepAlive;
    keepAlive = nullptr;
    delete irq;
    irq = nullptr;
    // An engine that a request given up during the shut-down put back.
    RemoveAllHwUnitEngines();
    if (cfg) {
        delete cfg;
        cfg = nullptr;
        emit Log("Server management software shut down.", VelLog::Info, false);
    }
    stopping = false;
    return VelRes();
}

void KarvoServer::Restart()
{
    ShutDown();
    Start(true, true, true);
}

void KarvoServer::LogResult(VelRes& res)
{
    if (!res.HasError())
        return;
    VelLog::MessageType type = VelLog::Info;
    bool showDialog = true;
    const QString text = res.ToString(true, &type, &showDialog);
    if (!text.isEmpty())
        emit Log(text, type, showDialog);
}

void KarvoServer::RunTask(std::function<void()> task)
{
    tasks.addFuture(QtConcurrent::run(task));
}

// ---- Engines and command paths --------------------------------------------------------

bool KarvoServer::WaitForMainThread(const KsHwUnitEngineRequestPtr& request)
{
    while (!request->done.tryAcquire(1, 10)) {
        int pending = KsHwUnitEngineRequest::Pending;
        if (stopping && request->state.compare_exchange_strong(pending, KsHwUnitEngineRequest::Abandoned))
            return false;
    }
    return true;
}

VelRes KarvoServer::AddHwUnitEngine(quint16 port, quint32 sessionUuid)
{
    auto request = KsHwUnitEngineRequestPtr::create();
    request->port = port;
    request->sessionUuid = sessionUuid;
    // Queued to the main thread from a worker, a direct call there.
    emit NewHwUnitEngine(request);
    if (!WaitForMainThread(request)) {
        VelRes res;
        res.AddEntry(KsErr::BoxNoEngineForClient,
                     "The server is shutting down: no capture port can be opened.", VelResEntry::Error);
        return res;
    }
    // A failed engine has already been deleted on the main thread.
    if (!request->res.HasError() && request->engine) {
        MoveCaptureContexts(request->engine, sessionUuid);
        hwUnitEngines.Insert(port, request->engine);
    }
    return request->res;
}

void KarvoServer::NewHwUnitEngineSlot(KsHwUnitEngineRequestPtr request)
{
    int pending = KsHwUnitEngineRequest::Pending;
    if (!request->state.compare_exchange_strong(pending, KsHwUnitEngineRequest::Taken))
        return;
    if (stopping || !resourceManagement) {
        request->res.AddEntry(KsErr::BoxNoEngineForClient,
                              "The server is shutting down: no capture port can be opened.",
                              VelResEntry::Error);
        request->done.release();
        return;
    }
    KComIntf* kcom = nullptr;
    if (RmHwUnit* unit = resourceManagement->GetHwUnitOfSession(request->sessionUuid); unit && probes)
        kcom = probes->GetKComIntf(unit->getUuid());
    auto* created = new KsEngineHwUnit(request->sessionUuid, resourceManagement, irq, kcom, this);
    connect(created, &KsEngineHwUnit::QueueCmdReq, this, &KarvoServer::QueueCmd);
    connect(created, &KsEngine::Log, this, &KarvoServer::Log);
    request->res.Append(created->Start(request->port));
    if (request->res.HasError()) {
        created->Stop();
        delete created;
        created = nullptr;
    }
    request->engine = created;
    request->done.release();
}

void KarvoServer::MoveCaptureContexts(KsEngineHwUnit* engine, quint32 sessionUuid)
{
    CaptureControl* target = engine->getCaptureControl();
    hwUnitEngines.ForEachUntil([&](KsEngineHwUnit* other) {
        if (other == engine || other->getCaptureControl()->getSessionUuid() != sessionUuid)
            return false;
        CaptureControl* source = other->getCaptureControl();
        source->Lock();
        const QList<CcContext*> contexts = source->TakeContexts();
        source->Unlock();
        target->AddContexts(contexts);
        return false;
    });
}

VelResV<quint16> KarvoServer::GetFreePortNr(quint32 sessionUuid)
{
    VelResV<quint16> res;
    const quint16 port = KsEngine::AllocatePort();
    if (port == 0) {
        res.AddEntry(KsErr::NetPortNotFound,
                     QString("No capture port is free: every port from %1 to %2 is in use.")
                         .arg(KsEngine::kFirstCapturePort)
                         .arg(KsEngine::kLastCapturePort),
                     VelResEntry::Error);
        LogResult(res);
        return res;
    }
    res.AppendErrors(AddHwUnitEngine(port, sessionUuid));
    if (res.HasError()) {
        // A port whose engine could not start is free again.
        KsEngine::ReleasePort(port);
        LogResult(res);
        return res;
    }
    emit Log(QString("Allocated capture port %1.").arg(port), VelLog::Info, false);
    res.setValue(port);
    return res;
}

VelRes KarvoServer::RemoveHwUnitEngine(quint16 port)
{
    KsEngineHwUnit* engine = hwUnitEngines.Take(port);
    if (!engine)
        return VelRes();
    auto request = KsHwUnitEngineRequestPtr::create();
    request->port = port;
    request->engine = engine;
    emit DeleteHwUnitEngine(request);
    if (!WaitForMainThread(request)) {
        // The shut-down deletes every engine of the map, this one included.
        hwUnitEngines.Insert(port, engine);
    }
    return VelRes();
}

void KarvoServer::DeleteHwUnitEngineSlot(KsHwUnitEngineRequestPtr request)
{
    int pending = KsHwUnitEngineRequest::Pending;
    if (!request->state.compare_exchange_strong(pending, KsHwUnitEngineRequest::Taken))
        return;
    if (request->engine) {
        request->engine->Stop();
        delete request->engine;
        request->engine = nullptr;
    }
    request->done.release();
}

VelRes KarvoServer::ReleasePortNr(quint16 port)
{
    VelRes res = RemoveHwUnitEngine(port);
    KsEngine::ReleasePort(port);
    if (res.HasError())
        LogResult(res);
    else
        emit Log(QString("Released capture port %1.").arg(port), VelLog::Info, false);
    return res;
}

void KarvoServer::QueueCmd(KsCmd* cmd)
{
    if (!cmd)
        return;
    if (mgmtEngine)
        mgmtEngine->QueueCmd(cmd);
    else
        delete cmd; // nothing can run it; its deletion releases a waiting caller
}

void KarvoServer::HwCmdSlot(HwCmd* cmd)
{
    if (!cmd)
        return;
    if (!cmd->getHandled()) {
        hwUnitEngines.ForEachUntil([cmd](KsEngineHwUnit* engine) {
            engine->HandleHwCmd(cmd);
            return cmd->getHandled();
        });
    }
    if (cmd->getType() == HwCmd::kTypeSampleData)
        cmd->setHandled(true);
}

void KarvoServer::HwMsgSlot(HwMsg* msg)
{
    if (!msg)
        return;
    if (!msg->getHandled() && hwMsgHandler)
        hwMsgHandler->HandleMsg(msg);
    if (!msg->getHandled() && resourceManagement)
        resourceManagement->HwMsgHandler(msg);
}

// ---- Connections and accounts ---------------------------------------------------------

VelResV<quint32> KarvoServer::ConnectUser(const QString& userName, const QByteArray& password,
                                          const QHostAddress& ipAddress, quint16 portNr)
{
    VelResV<quint32> res;
    KsUserAccount* account = nullptr;
    KsCfgNic* nic = nullptr;
    if (!userAccounts || !cfg) {
        res.AddError(KsErr::AcctUnknownUserName);
    } else {
        VelResV<KsUserAccount*> check = userAccounts->CheckCredentials(userName, password);
        if (check.HasError()) {
            res.AppendErrors(check);
        } else {
            account = check.getValue();
            nic = cfg->getKarvo()->FindNicByAddress(ipAddress);
            if (!nic)
                res.AddError(KsErr::BoxNoNicForAddress);
        }
    }
    if (!res.HasError()) {
        const quint32 uuid = KsUuidCounter::Instance().Next().getValue();
        res.setValue(uuid);
        nic->AddConnection(new KsUserConnection(uuid, nic, userName, portNr));
        QMutexLocker lock(userAccounts->getMutex());
        account->setOnline(true);
    }
    if (res.HasError())
        LogResult(res);
    else
        emit Log(QString("User %1 connected to management port %2 with UUID %3.")
                     .arg(VelPrintable(userName))
                     .arg(portNr)
                     .arg(res.getValue()),
                 VelLog::Info, false);
    return res;
}

VelRes KarvoServer::DisconnectUser(quint32 uuid)
{
    VelRes res;
    KsCfgKarvo* karvo = cfg ? cfg->getKarvo() : nullptr;
    KsUserConnection* connection = karvo ? karvo->FindConnection(uuid) : nullptr;
    if (!connection) {
        res.AddEntry(KsErr::NetConnectionUuidNotFound,
                     QString("Network connection UUID %1 not found while disconnecting user.").arg(uuid),
                     VelResEntry::Error);
        return res;
    }
    const QString userName = connection->getUserName();
    if (karvo->ConnectionsOfUser(userName).size() == 1 && userAccounts) {
        VelResV<KsUserAccount*> found = userAccounts->Find(userName);
        if (found.HasError())
            res.AppendErrors(found);
        else {
            QMutexLocker lock(userAccounts->getMutex());
            found.getValue()->setOnline(false);
        }
    }
    emit Log(QString("User %1 disconnected from management port with UUID %3.")
                 .arg(VelPrintable(userName))
                 .arg(uuid),
             VelLog::Info, false);
    karvo->RemoveConnection(connection);
    if (karvo->CountConnections() == 0)
        QuitApplication();
    else if (resourceManagement && resourceManagement->NoSessionInUse())
        emit RequestRefresh();
    return res;
}

VelRes KarvoServer::AddUser(const QString& fullName, const QString& userName, const QByteArray& password,
                            qint32 role, const QString& emailAddress)
{
    VelRes res;
    if (!userAccounts)
        return res;
    if (!userAccounts->Find(userName).HasError()) {
        res.AddError(KsErr::AcctUserNameExists);
        return res;
    }
    auto* account = new KsUserAccount();
    account->setFullName(fullName);
    account->setUserName(userName);
    account->setPassword(password);
    account->setRole(role);
    account->setEmailAddress(emailAddress);
    res.Append(userAccounts->Add(account));
    return res;
}

VelRes KarvoServer::EditUser(const QString& fullName, const QString& userName, qint32 role,
                             const QString& emailAddress)
{
    VelRes res;
    if (!userAccounts)
        return res;
    QMutexLocker lock(userAccounts->getMutex());
    VelResV<KsUserAccount*> found = userAccounts->Find(userName);
    if (found.HasError()) {
        res.AddError(KsErr::AcctAccountNotFound);
        return res;
    }
    found.getValue()->setFullName(fullName);
    found.getValue()->setRole(role);
    found.getValue()->setEmailAddress(emailAddress);
    res.Append(userAccounts->Save());
    return res;
}

VelRes KarvoServer::DeleteUser(const QString& userName)
{
    VelRes res;
    if (!userAccounts)
        return res;
    VelResV<KsUserAccount*> found = userAccounts->Find(userName);
    if (found.HasError()) {
        res.AddError(KsErr::AcctAccountNotFound);
        return res;
    }
    VelRes removed = userAccounts->Remove(found.getValue());
    if (removed.HasError())
        return removed;
    res.Append(userAccounts->Save());
    return res;
}

VelRes KarvoServer::ChangePassword(const QString& userName, const QByteArray& password,
                                   const QByteArray& newPassword)
{
    VelRes res;
    if (!userAccounts)
        return res;
    VelResV<KsUserAccount*> check = userAccounts->CheckCredentials(userName, password);
    if (check.HasError()) {
        res.AppendErrors(check);
        return res;
    }
    QMutexLocker lock(userAccounts->getMutex());
    // Stores the seal of the new digest, never the digest.
    check.getValue()->setPassword(newPassword);
    res.Append(userAccounts->Save());
    return res;
}

KsUserAccounts* KarvoServer::GetUsersInfo()
{
    if (userAccounts && cfg) {
        QMutexLocker lock(userAccounts->getMutex());
        for (KsUserAccount* account : userAccounts->getAccounts())
            account->setOnline(cfg->getKarvo()->HasUser(account->getUserName()));
    }
    return userAccounts;
}

// ---- Network interfaces ----------------------------------------------------------------

QList<KsCfgNic*>* KarvoServer::GetNicList()
{
    return cfg ? cfg->getKarvo()->getNicList() : nullptr;
}

VelRes KarvoServer::ChangeNicAddress(const QString& nicName, const QHostAddress& address,
                                     const QHostAddress& subnet, const QHostAddress& gateway, qint32 delay)
{
    VelRes res;
    QHostAddress currentAddress, currentSubnet, currentGateway;
    res.Append(ipChanger->GetIp(nicName, currentAddress, currentSubnet, currentGateway));
    KsCfgNic* nic = cfg ? cfg->getKarvo()->FindNicByName(nicName) : nullptr;
    if (res.HasError() || !nic) {
        res.AddError(KsErr::NetNicNotFound);
        return res;
    }
    if (!ipChanger->SetIpAddress(nic, address, subnet, gateway, delay))
        res.AddError(KsErr::NetIpAddressChangeFailed);
    return res;
}

// ---- Client notifications --------------------------------------------------------------

VelRes KarvoServer::EnableIrq(bool enable, const QHostAddress& address, quint16 port)
{
    return mgmtEngine ? mgmtEngine->EnableIrq(enable, address, port) : VelRes();
}

VelRes KarvoServer::IrqRouting(bool enable, const QHostAddress& address, quint16 port,
                               const QList<quint32>& uuids)
{
    return mgmtEngine ? mgmtEngine->SetIrqRouting(enable, address, port, uuids) : VelRes();
}

VelRes KarvoServer::SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 source)
{
    return mgmtEngine ? mgmtEngine->SendIrq(hwUnitUuid, hwSubUnitUuid, unitLinkUuid, source) : VelRes();
}

VelRes KarvoServer::SendIrqTo(const QHostAddress& address, quint16 port, quint32 source)
{
    return mgmtEngine ? mgmtEngine->SendIrqToAddress(address, port, source) : VelRes();
}

VelRes KarvoServer::IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid,
                           bool ecoCompatible, bool matchingEcoId, quint32 ecoId,
                           const QString& projectIpUuid, quint32 projectEcoId)
{
    return mgmtEngine ? mgmtEngine->SendIpInfo(logicalUnitUuid, matchingIpUuid, ipUuid, ecoCompatible,
                                               matchingEcoId, ecoId, projectIpUuid, projectEcoId)
                      : VelRes();
}

VelRes KarvoServer::IpLinkState(quint32 logicalUnitUuid, bool linkUp)
{
    return mgmtEngine ? mgmtEngine->SendIpLinkState(logicalUnitUuid, linkUp) : VelRes();
}

// ---- USB probe -------------------------------------------------------------------------

VelRes KarvoServer::UsbProbeAttached()
{
    VelRes res;
    auto* local = qobject_cast<ProbesIntfLocal*>(probes);
    if (!local)
        return res;
    res.Append(local->OpenUsbProbe());
    if (!res.HasError()) {
        const bool withManagement = mgmtEngine != nullptr;
        RunTask([this, withManagement] { ProbeStartup(withManagement); });
    } else {
        LogIfUnreported(res, VelLog::CriticalError);
    }
    return res;
}

VelRes KarvoServer::UsbProbeDetached()
{
    VelRes res;
    if (!mgmtEngine || !qobject_cast<ProbesIntfLocal*>(probes))
        return res;
    mgmtEngine->SendUsbProbeEvent(false, true, probes->GetUsbProbeName(), probes->GetUsbVendorId(),
                                  probes->GetUsbProductId());
    if (resourceManagement)
        resourceManagement->ResetLinkContexts();
    res.Append(probes->CloseUsbProbe());
    return res;
}

VelRes KarvoServer::UsbProbeAttachedAck()
{
    return VelRes();
}

VelRes KarvoServer::UsbProbeDetachedAck()
{
    if (qobject_cast<ProbesIntfLocal*>(probes))
        probes->CloseUsbProbe();
    return VelRes();
}

bool KarvoServer::GetUsbProbeState(bool& connected, bool& inUse, QString& name, quint32& vendorId,
                                   quint32& productId)
{
    if (probes)
        probes->GetUsbProbeState(connected, inUse, name, vendorId, productId);
    return connected;
}

void KarvoServer::GetUsbProbeInfo(QString& serialNumber, quint32& fpgaRevision, quint32& fpgaBuild,
                                  bool& isPageFactory, bool& isPageGolden)
{
    if (!resourceManagement)
        return;
    const RmSystemInfo info = resourceManagement->getSystemInfo();
    serialNumber = info.serialNumber;
    fpgaRevision = info.fpgaRevision;
    fpgaBuild = info.fpgaBuild;
    isPageFactory = (info.fpgaBuild & 0x4000) != 0;
    isPageGolden = (info.fpgaBuild & 0x8000) != 0;
}

VelRes KarvoServer::ProgramFlash(quint32 target, bool start, bool last, quint32 address,
                                 const QByteArray& data)
{
    return probes ? probes->WriteFirmwarePage(target, start, last, address, data) : VelRes();
}

// ---- Start-up tasks and refresh --------------------------------------------------------

void KarvoServer::KarvoStartup(bool startManagement, bool configureBoards, bool startUnits)
{
    auto* remote = qobject_cast<ProbesIntfRemote*>(probes);
    if (!remote)
        return;
    auto* startup = new KsStartupPci(remote->getPciIntf());
    connect(startup, &KsStartup::Log, this, &KarvoServer::Log);
    KsStartupFeedback feedback;
    VelRes res = startup->Run(configureBoards, &feedback);
    if (res.HasError())
        LogIfUnreported(res, VelLog::CriticalError);
    if (!feedback.getGoldenFpgaFirmware() && !feedback.getRebootKarvo() && !feedback.getRestartServerApp() &&
        startManagement && startUnits && resourceManagement) {
        res.Append(resourceManagement->LoadResources());
        if (!res.HasError())
            res.Append(probes->StartUp(startup));
    }
    delete startup;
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

void KarvoServer::ProbeStartup(bool startManagement)
{
    auto* startup = new KsStartupUsb();
    connect(startup, &KsStartup::Log, this, &KarvoServer::Log);
    KsStartupFeedback feedback;
    VelRes res = startup->Run(false, &feedback);
    if (res.HasError())
        LogIfUnreported(res, VelLog::CriticalError);
    if (startManagement && resourceManagement && probes) {
        res.Append(resourceManagement->LoadResources());
        if (!res.HasError())
            res.Append(probes->StartUp(startup));
    }
    delete startup;
    if (res.HasError()) {
        HwMsgGenericMsg msg;
        msg.setMsgType(4);
        if (res.Count() > 0) {
            msg.setErrCode(res.At(0)->getCode());
            msg.setMessage(res.At(0)->getText());
        }
        HwMsgSlot(&msg);
        return;
    }
    if (mgmtEngine && qobject_cast<ProbesIntfLocal*>(probes))
        mgmtEngine->SendUsbProbeEvent(true, false, probes->GetUsbProbeName(), probes->GetUsbVendorId(),
                                      probes->GetUsbProductId());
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
    if (!mgmtEngine)
        return;
    VelRes res;
    const int count = CountOpenFiles();
    const qint64 limit = OpenFileLimit();
    if (limit * 3 / 4 < count)
        mgmtEngine->RestartServer();
    LogResult(res);
}
