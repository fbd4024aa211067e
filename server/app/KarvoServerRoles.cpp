// The server object's roles: the operations that the server's own commands reach, for
// user connections, accounts, network interfaces, client notifications and USB probes.

#include "server/app/KarvoServer.h"

#include "base/VelPrintable.h"
#include "hwlink/probes/ProbesIntfLocal.h"
#include "resmgmt/ResourceManagement.h"
#include "server/KsCfg.h"
#include "server/KsCfgKarvo.h"
#include "server/KsCfgNic.h"
#include "server/KsErrorCodes.h"
#include "server/KsIpChangerIntf.h"
#include "server/KsUserConnection.h"
#include "server/KsUuidCounter.h"
#include "services/KsEngineHwUnit.h"
#include "services/KsEngineManagement.h"
#include "services/KsUserAccounts.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>

namespace {

// Quits the event loop of the main thread from any thread.
void QuitApplication()
{
    // Does nothing when no application object exists. The queued connection posts the quit to the
    // thread the application object lives in, so a caller on another thread does not touch the
    // event loop directly.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace

// ---- Connections and accounts ---------------------------------------------------------

VelResV<quint32> KarvoServer::ConnectUser(const QString& userName, const QByteArray& password,
                                          const QHostAddress& ipAddress, quint16 portNr)
{
    // Works in two stages. Whatever can refuse the user is checked first and gathered in res; an
    // identifier is drawn and a connection made only when res holds no error, so a refused attempt
    // leaves no connection and no online flag behind.
    KsCfg* cfg = getCfg();
    KsUserAccounts* userAccounts = getUserAccounts();
    VelResV<quint32> res;
    KsUserAccount* account = nullptr;
    KsCfgNic* nic = nullptr;
    if (!userAccounts || !cfg) {
        // With no account list or no configuration the caller gets the same code as for an unknown
        // user name, not a UUID.
        res.AddError(KsErr::AcctUnknownUserName);
    } else {
        VelResV<KsUserAccount*> check = userAccounts->CheckCredentials(userName, password);
        if (check.HasError()) {
            res.AppendErrors(check);
        } else {
            account = check.getValue();
            // The connection will belong to the interface that carries this address, so an address
            // that fits none is refused even after the credentials have passed.
            nic = cfg->getKarvo()->FindNicByAddress(ipAddress);
            if (!nic)
                res.AddError(KsErr::BoxNoNicForAddress);
        }
    }
    // An error-free result means that both lookups ran and nic is set, which is why the pointers
    // are used below without another check.
    if (!res.HasError()) {
        const quint32 uuid = KsUuidCounter::Instance().Next().getValue();
        res.setValue(uuid);
        // The new connection is handed to the interface and is not deleted here; DisconnectUser
        // later finds it by this UUID and has it removed.
        nic->AddConnection(new KsUserConnection(uuid, nic, userName, portNr));
        // Guards the account's online flag, which DisconnectUser and GetUsersInfo change under the
        // same mutex. The lock ends with this block, before the result is logged.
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

// Settles the user's online flag while the connection is still listed, then removes the
// connection, and last decides from what remains whether the server quits or a refresh is
// requested.
VelRes KarvoServer::DisconnectUser(quint32 uuid)
{
    KsCfg* cfg = getCfg();
    KsUserAccounts* userAccounts = getUserAccounts();
    ResourceManagement* resourceManagement = getResourceManagement();
    VelRes res;
    // A missing configuration ends up as a null connection too, so the one check below covers both
    // that case and an unknown UUID.
    KsCfgKarvo* karvo = cfg ? cfg->getKarvo() : nullptr;
    KsUserConnection* connection = karvo ? karvo->FindConnection(uuid) : nullptr;
    if (!connection) {
        res.AddEntry(KsErr::NetConnectionUuidNotFound,
                     QString("Network connection UUID %1 not found while disconnecting user.").arg(uuid),
                     VelResEntry::Error);
        return res;
    }
    const QString userName = connection->getUserName();
    // The connection being closed is still counted here, so a size of 1 means it is the user's
    // last. With two connections open, the first disconnect sees 2 and leaves the user online; the
    // second sees 1 and clears the flag.
    if (karvo->ConnectionsOfUser(userName).size() == 1 && userAccounts) {
        VelResV<KsUserAccount*> found = userAccounts->Find(userName);
        // A missing account is reported in the result but does not stop the disconnect: the
        // connection is still removed below.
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
    // Has to follow the count and the name lookup above, which need the connection in place. The
    // pointer is not used after this.
    karvo->RemoveConnection(connection);
    // Once no connection is left the event loop is told to quit, after which UlServerMain deletes
    // the server object. The refresh is requested only while other connections remain and no
    // session is in use.
    if (karvo->CountConnections() == 0)
        QuitApplication();
    else if (resourceManagement && resourceManagement->NoSessionInUse())
        emit RequestRefresh();
    return res;
}

VelRes KarvoServer::AddUser(const QString& fullName, const QString& userName, const QByteArray& password,
                            qint32 role, const QString& emailAddress)
{
    KsUserAccounts* userAccounts = getUserAccounts();
    VelRes res;
    if (!userAccounts)
        return res;
    // Here the failed lookup is the good case: a Find without error means that the name is already
    // taken.
    if (!userAccounts->Find(userName).HasError()) {
        res.AddError(KsErr::AcctUserNameExists);
        return res;
    }
    // The account gets its values before Add sees it, so the list does not receive a half-filled
    // entry.
    auto* account = new KsUserAccount();
    account->setFullName(fullName);
    account->setUserName(userName);
    account->setPassword(password);
    account->setRole(role);
    account->setEmailAddress(emailAddress);
    res.Append(userAccounts->Add(account));
    return res;
}

// The user name serves as the key and cannot be changed here, and the password is left alone;
// ChangePassword handles that.
VelRes KarvoServer::EditUser(const QString& fullName, const QString& userName, qint32 role,
                             const QString& emailAddress)
{
    KsUserAccounts* userAccounts = getUserAccounts();
    VelRes res;
    if (!userAccounts)
        return res;
    // Held from the lookup through Save, so that others who take this mutex see the three changes
    // together or not at all.
    QMutexLocker lock(userAccounts->getMutex());
    VelResV<KsUserAccount*> found = userAccounts->Find(userName);
    if (found.HasError()) {
        // The lookup's own errors are replaced by this one code; DeleteUser does the same.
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
    KsUserAccounts* userAccounts = getUserAccounts();
    VelRes res;
    if (!userAccounts)
        return res;
    VelResV<KsUserAccount*> found = userAccounts->Find(userName);
    if (found.HasError()) {
        res.AddError(KsErr::AcctAccountNotFound);
        return res;
    }
    // A failed removal returns at once with its own errors, so Save runs only after the account
    // has left the list.
    VelRes removed = userAccounts->Remove(found.getValue());
    if (removed.HasError())
        return removed;
    res.Append(userAccounts->Save());
    return res;
}

// The current password must pass the same check as in ConnectUser. That check also yields the
// account, so no separate lookup by name is needed.
VelRes KarvoServer::ChangePassword(const QString& userName, const QByteArray& password,
                                   const QByteArray& newPassword)
{
    KsUserAccounts* userAccounts = getUserAccounts();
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

// Recomputes the online flags from the open connections before handing out the list. Without a
// configuration the flags stay as they were and the list is still returned.
KsUserAccounts* KarvoServer::GetUsersInfo()
{
    KsCfg* cfg = getCfg();
    KsUserAccounts* userAccounts = getUserAccounts();
    if (userAccounts && cfg) {
        // Covers the update of the flags only. The caller receives the list itself and reads it
        // after this lock has been released.
        QMutexLocker lock(userAccounts->getMutex());
        for (KsUserAccount* account : userAccounts->getAccounts())
            account->setOnline(cfg->getKarvo()->HasUser(account->getUserName()));
    }
    return userAccounts;
}

// ---- Network interfaces ----------------------------------------------------------------

QList<KsCfgNic*>* KarvoServer::GetNicList()
{
    KsCfg* cfg = getCfg();
    // Null without a configuration, so callers must check before walking the list.
    return cfg ? cfg->getKarvo()->getNicList() : nullptr;
}

VelRes KarvoServer::ChangeNicAddress(const QString& nicName, const QHostAddress& address,
                                     const QHostAddress& subnet, const QHostAddress& gateway, qint32 delay)
{
    KsCfg* cfg = getCfg();
    VelRes res;
    QHostAddress currentAddress, currentSubnet, currentGateway;
    // Serves as a test that the interface can be queried: the three addresses read here are not
    // used further. ipChanger must be set before this method is called.
    res.Append(ipChanger->GetIp(nicName, currentAddress, currentSubnet, currentGateway));
    KsCfgNic* nic = cfg ? cfg->getKarvo()->FindNicByName(nicName) : nullptr;
    // The interface must be known both to ipChanger and to the configuration. If the query failed,
    // its errors stay in the result ahead of this one.
    if (res.HasError() || !nic) {
        res.AddError(KsErr::NetNicNotFound);
        return res;
    }
    // SetIpAddress tells only success or failure, so the error code is supplied here.
    if (!ipChanger->SetIpAddress(nic, address, subnet, gateway, delay))
        res.AddError(KsErr::NetIpAddressChangeFailed);
    return res;
}

// ---- Client notifications --------------------------------------------------------------

VelRes KarvoServer::EnableIrq(bool enable, const QHostAddress& address, quint16 port)
{
    // The notification methods of this section all hand their arguments to the management engine.
    // Without an engine they return an empty result, so nothing is sent and no error is reported.
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    return mgmtEngine ? mgmtEngine->EnableIrq(enable, address, port) : VelRes();
}

VelRes KarvoServer::IrqRouting(bool enable, const QHostAddress& address, quint16 port,
                               const QList<quint32>& uuids)
{
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    return mgmtEngine ? mgmtEngine->SetIrqRouting(enable, address, port, uuids) : VelRes();
}

VelRes KarvoServer::SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 source)
{
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    return mgmtEngine ? mgmtEngine->SendIrq(hwUnitUuid, hwSubUnitUuid, unitLinkUuid, source) : VelRes();
}

// Names the receiver directly by address and port, where SendIrq passes unit and link UUIDs
// instead.
VelRes KarvoServer::SendIrqTo(const QHostAddress& address, quint16 port, quint32 source)
{
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    return mgmtEngine ? mgmtEngine->SendIrqToAddress(address, port, source) : VelRes();
}

// The caller has already done the comparisons: the matching and compatibility flags are passed on
// unchanged next to the values, and nothing is checked against them here.
VelRes KarvoServer::IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid,
                           bool ecoCompatible, bool matchingEcoId, quint32 ecoId,
                           const QString& projectIpUuid, quint32 projectEcoId)
{
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    return mgmtEngine ? mgmtEngine->SendIpInfo(logicalUnitUuid, matchingIpUuid, ipUuid, ecoCompatible,
                                               matchingEcoId, ecoId, projectIpUuid, projectEcoId)
                      : VelRes();
}

VelRes KarvoServer::IpLinkState(quint32 logicalUnitUuid, bool linkUp)
{
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    return mgmtEngine ? mgmtEngine->SendIpLinkState(logicalUnitUuid, linkUp) : VelRes();
}

// ---- USB probe -------------------------------------------------------------------------

VelRes KarvoServer::UsbProbeAttached()
{
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    ProbesIntf* probes = getProbes();
    VelRes res;
    // Null both when there is no probe interface and when it is of another kind; either way there
    // is no local USB probe to open and the result stays empty.
    auto* local = qobject_cast<ProbesIntfLocal*>(probes);
    if (!local)
        return res;
    // An attach while a probe is open replaces it: the engines let go of its encoder first.
    DetachEnginesFromProbe();
    res.Append(local->OpenUsbProbe());
    if (!res.HasError()) {
        const bool withManagement = mgmtEngine != nullptr;
        // Read now and captured by value, so the task keeps the number of the opening it was
        // started for even if another attach follows before it runs.
        const quint64 opening = local->getUsbOpening();
        // The rest of the start-up runs as a task, so the returned result speaks for the opening
        // alone. The task uses this server object, which must outlive it.
        RunTask([this, withManagement, opening] { ProbeStartup(withManagement, opening); });
    } else {
        LogIfUnreported(res, VelLog::CriticalError);
    }
    return res;
}

// The order matters: the probe's identity is read and announced while it is still open, then the
// link contexts are reset and the engines detached, and the probe is closed last.
VelRes KarvoServer::UsbProbeDetached()
{
    ResourceManagement* resourceManagement = getResourceManagement();
    KsEngineManagement* mgmtEngine = getMgmtEngine();
    auto* probes = qobject_cast<ProbesIntfLocal*>(getProbes());
    VelRes res;
    if (!mgmtEngine || !probes)
        return res;
    // Held until the return, so the steps below are one unit for other code that takes
    // usbEventMutex.
    std::lock_guard<std::mutex> lock(usbEventMutex);
    bool attached = false;
    bool detached = false;
    QString name;
    quint32 vendorId = 0;
    quint32 productId = 0;
    // Called for the name and the two identifiers; the event below is sent with fixed flags, not
    // with the two read here.
    probes->GetUsbProbeState(attached, detached, name, vendorId, productId);
    mgmtEngine->SendUsbProbeEvent(false, true, name, vendorId, productId);
    if (resourceManagement)
        resourceManagement->ResetLinkContexts();
    // The capture ports hold the probe's encoder too, which closing the probe destroys.
    DetachEnginesFromProbe();
    res.Append(probes->CloseUsbProbe());
    return res;
}

VelRes KarvoServer::UsbProbeAttachedAck()
{
    return VelRes();
}

// Repeats the detach and close of UsbProbeDetached in the same order, but sends no event and does
// not pass on the result of the close.
VelRes KarvoServer::UsbProbeDetachedAck()
{
    if (auto* local = qobject_cast<ProbesIntfLocal*>(getProbes())) {
        DetachEnginesFromProbe();
        local->CloseUsbProbe();
    }
    return VelRes();
}

// Called before a probe is opened or closed, so the engines no longer hold an encoder that is
// about to be destroyed. It goes through the router, so it works for any kind of probe interface.
void KarvoServer::DetachEnginesFromProbe()
{
    if (ProbesIntf* probes = getProbes())
        probes->getRouter().DetachProbe();
}

bool KarvoServer::GetUsbProbeState(bool& connected, bool& inUse, QString& name, quint32& vendorId,
                                   quint32& productId)
{
    // Without a local probe interface the arguments keep the caller's values, and the return value
    // is then whatever connected held on entry. Callers should initialise them first, as
    // UsbProbeDetached does.
    if (auto* local = qobject_cast<ProbesIntfLocal*>(getProbes()))
        local->GetUsbProbeState(connected, inUse, name, vendorId, productId);
    return connected;
}

void KarvoServer::GetUsbProbeInfo(QString& serialNumber, quint32& fpgaRevision, quint32& fpgaBuild,
                                  bool& isPageFactory, bool& isPageGolden)
{
    ResourceManagement* resourceManagement = getResourceManagement();
    // Leaves the output arguments untouched, so they need initial values as well.
    if (!resourceManagement)
        return;
    // One local object supplies the five values, so they describe the same reading.
    const SystemInfo info = resourceManagement->getSystemInfo();
    serialNumber = QString::fromStdString(info.getSerialNumber());
    fpgaRevision = info.GetFpgaRevision();
    fpgaBuild = info.GetFpgaBuild();
    isPageFactory = info.FpgaBuildBit14();
    isPageGolden = info.FpgaBuildBit15();
}

VelRes KarvoServer::ProgramFlash(quint32 target, bool start, bool last, quint32 address,
                                 const QByteArray& data)
{
    ProbesIntf* probes = getProbes();
    // Handles one page per call and keeps no state between calls; start and last are simply passed
    // on. Without a probe interface the answer comes from NoProbeInUse and is built from the
    // target and address, not an empty result as in the methods above.
    return probes ? probes->WriteFirmwarePage(target, start, last, address, data)
                  : ProbesIntf::NoProbeInUse(target, address);
}
