/*
 * Keeps the accounts in memory, writes the whole list to the accounts file after a change, and
 * carries out the login, connection and account commands. Load fills the list first; a command
 * then checks the caller or the password, changes an account and saves. The recursive mutex lets a
 * command hold its lock across Find, Add and Save, which lock again, while the slow password check
 * is kept outside it. The online flags follow the connections that the network interfaces hold.
 */
#include "services/KsUserAccounts.h"

#include "base/VelPrintable.h"
#include "common/KsErrorCodes.h"
#include "common/KsUuidCounter.h"
#include "resmgmt/ResourceManagement.h"
#include "server/KsCfgKarvo.h"
#include "server/KsCfgNic.h"
#include "server/KsUserConnection.h"
#include "services/internal/KsPasswordHash.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

KsUserAccounts::KsUserAccounts(const QString& fileName, QObject* parent)
    : LoggingQObject(parent), file(fileName)
{
    QDir().mkpath(QFileInfo(fileName).path());
}

KsUserAccounts::~KsUserAccounts()
{
    Clear();
}

void KsUserAccounts::Clear()
{
    QMutexLocker lock(&mutex);
    qDeleteAll(accounts);
    accounts.clear();
}

// The caller owns the result. The password comes in plain while setPassword expects a digest, so
// it is digested first and then sealed.
KsUserAccount* KsUserAccounts::DefaultAccount(const QString& fullName, const QString& userName,
                                              const QString& password) const
{
    auto* account = new KsUserAccount();
    const QDateTime now = QDateTime::currentDateTime();
    account->setFullName(fullName);
    account->setUserName(userName);
    account->setPassword(KsPasswordHash::DigestOf(password));
    account->setRole(1);
    account->setCreationDate(now.date());
    account->setCreationTime(now.time());
    return account;
}

VelRes KsUserAccounts::Load(bool clientMode)
{
    QMutexLocker lock(&mutex);
    VelRes res;
    Clear();
    settings = KsAccountSettings::Read(KsAccountSettings::FileName(QFileInfo(file.getFileName()).path()));
    // Must come before the loop and the default accounts below, which seal passwords with this
    // count.
    KsPasswordHash::SetIterations(settings.passwordHashIterations);

    // Both modes read the file: a change confirmed in one run is there in the next.
    QDomDocument document;
    KsUserAccountsFile::Source source = KsUserAccountsFile::Source::None;
    VelRes read = file.Read(document, source);
    if (read.HasError()) {
        // The box does not start without its accounts; the client runs on with its default
        // account, and the file that could not be read is kept aside, never overwritten.
        if (!clientMode) {
            res.Append(read);
            return res;
        }
        // The read error itself is not passed on; the caller sees KeepAside's answer instead. If
        // the file could not be moved, Load ends with an empty list and before any save.
        res.Append(file.KeepAside());
        if (res.HasError())
            return res;
    } else {
        res.Append(read);
    }
    bool sealed = false;
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        // ReadElement would ignore such an element and leave a blank account in the list.
        if (element.tagName() != QLatin1String("UserAccount"))
            continue;
        auto* account = new KsUserAccount();
        account->ReadElement(element);
        if (account->NeedsSealing()) {
            account->SealStoredPassword();
            sealed = true;
        }
        accounts.append(account);
    }

    if (clientMode) {
        // The default account lives in memory beside the stored ones; a stored account of
        // its name wins, so that a password changed on it survives a restart.
        bool stored = false;
        // Save writes the whole list, the default account included, so after a save the next run
        // finds it here as a stored one under the same name.
        for (const KsUserAccount* account : accounts)
            stored = stored || account->getUserName() == settings.clientUserName;
        if (!stored)
            accounts.prepend(
                DefaultAccount("Default user", settings.clientUserName, settings.clientPassword));
    } else if (accounts.isEmpty()) {
        accounts.append(DefaultAccount("Administrator", settings.adminUserName, settings.adminPassword));
        // Not reported: the administrator exists in memory either way.
        Save();
        return res;
    }
    // After a backup the save is made even with nothing to seal, because Read may not have managed
    // to put the file back. A failed save is only a warning, as the accounts are loaded; digests
    // still plain in the file are sealed again at the next start.
    if (sealed || source == KsUserAccountsFile::Source::Backup) {
        VelRes saved = Save();
        if (saved.HasError())
            res.AddEntry(0, QString("The user account file could not be rewritten: %1").arg(saved.ToString()),
                         VelResEntry::Warning);
    }
    return res;
}

VelRes KsUserAccounts::Save()
{
    // Held through the file write too, so that two saves cannot mix their steps on the file and
    // its backup.
    QMutexLocker lock(&mutex);
    QDomDocument document{QString(kDocumentType)};
    QDomElement root = document.createElement("Root");
    document.appendChild(root);
    for (const KsUserAccount* account : accounts)
        account->WriteElement(document, root);
    return file.Write(document.toByteArray(1));
}

VelResV<KsUserAccount*> KsUserAccounts::CheckCredentials(const QString& userName,
                                                         const QByteArray& digest) const
{
    // Only the first account of the name can let the user in: with a second one of that
    // name in the file, a password that does not match the first fails. A check takes a
    // deliberate while, so its seal is copied under the lock and checked after it: nothing
    // else that needs the accounts waits for it.
    KsUserAccount* account = nullptr;
    QByteArray seal;
    {
        QMutexLocker lock(&mutex);
        for (KsUserAccount* candidate : accounts) {
            if (candidate->getUserName() == userName) {
                account = candidate;
                seal = candidate->getPassword();
                break;
            }
        }
    }
    VelResV<KsUserAccount*> res;
    if (!account) {
        // As slow as a real check, so that the answer's time does not tell which user
        // names exist.
        static const QByteArray dummy = KsPasswordHash::Seal(QByteArray(), KsPasswordHash::Iterations());
        KsPasswordHash::Verify(dummy, digest);
        res.AddError(KsErr::AcctUnknownUserName);
        return res;
    }
    if (KsPasswordHash::Verify(seal, digest)) {
        // Unless the account was deleted or given a new password meanwhile.
        QMutexLocker lock(&mutex);
        // The order matters: contains compares pointers without touching the account, so
        // getPassword is not called on a deleted one. If DeleteUser ran during Verify, contains is
        // false and the answer is AcctPasswordInvalid.
        if (accounts.contains(account) && account->getPassword() == seal) {
            res.setValue(account);
            return res;
        }
    }
    res.setValue(nullptr);
    res.AddError(KsErr::AcctPasswordInvalid);
    return res;
}

// Gives the live account, not a copy, and the lock ends with the call. A caller that goes on to
// use the pointer should hold the mutex itself, as EditUser does, so that no other thread deletes
// the account meanwhile. Names are compared with case.
VelResV<KsUserAccount*> KsUserAccounts::Find(const QString& userName) const
{
    QMutexLocker lock(&mutex);
    VelResV<KsUserAccount*> res;
    for (KsUserAccount* account : accounts) {
        if (account->getUserName() == userName) {
            res.setValue(account);
            return res;
        }
    }
    res.AddError(KsErr::AcctUnknownUserName);
    return res;
}

// Does not look for a duplicate name; AddUser does that under the same lock. If the save fails,
// the account stays in the list and the error is returned.
VelRes KsUserAccounts::Add(KsUserAccount* account)
{
    QMutexLocker lock(&mutex);
    accounts.append(account);
    return Save();
}

VelRes KsUserAccounts::Remove(KsUserAccount* account)
{
    QMutexLocker lock(&mutex);
    if (accounts.removeOne(account))
        delete account;
    return VelRes();
}

// Copies the accounts by value, so a reader can walk them without the lock while the list changes.
QList<KsUserAccount> KsUserAccounts::Snapshot() const
{
    QMutexLocker lock(&mutex);
    QList<KsUserAccount> copy;
    for (const KsUserAccount* account : accounts)
        copy.append(*account);
    return copy;
}

// ---- The accounts role -------------------------------------------------------------------

void KsUserAccounts::setConnections(KsCfgKarvo* value, ResourceManagement* resourceManagement)
{
    nics = value;
    sessions = resourceManagement;
}

VelResV<quint32> KsUserAccounts::ConnectUser(const QString& userName, const QByteArray& password,
                                             const QHostAddress& ipAddress, quint16 portNr)
{
    VelResV<quint32> res;
    KsUserAccount* account = nullptr;
    KsCfgNic* nic = nullptr;
    if (!nics) {
        res.AddError(KsErr::AcctUnknownUserName);
    } else {
        VelResV<KsUserAccount*> check = CheckCredentials(userName, password);
        if (check.HasError()) {
            res.AppendErrors(check);
        } else {
            account = check.getValue();
            nic = nics->FindNicByAddress(ipAddress);
            if (!nic)
                res.AddError(KsErr::BoxNoNicForAddress);
        }
    }
    if (!res.HasError()) {
        const quint32 uuid = KsUuidCounter::Instance().Next().getValue();
        res.setValue(uuid);
        nic->AddConnection(new KsUserConnection(uuid, nic, userName, portNr));
        QMutexLocker lock(&mutex);
        // The pointer was found under an earlier lock, so this relies on deletes running on the
        // same queue worker as this call.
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

VelRes KsUserAccounts::DisconnectUser(quint32 uuid)
{
    VelRes res;
    KsUserConnection* connection = nics ? nics->FindConnection(uuid) : nullptr;
    if (!connection) {
        res.AddEntry(KsErr::NetConnectionUuidNotFound,
                     QString("Network connection UUID %1 not found while disconnecting user.").arg(uuid),
                     VelResEntry::Error);
        return res;
    }
    const QString userName = connection->getUserName();
    // Counted while this connection is still listed: 1 means it is the user's last, while with 2
    // the user stays online.
    if (nics->ConnectionsOfUser(userName).size() == 1) {
        VelResV<KsUserAccount*> found = Find(userName);
        // The account may have been deleted while its user was connected. The error is reported,
        // but the connection is still removed below.
        if (found.HasError())
            res.AppendErrors(found);
        else {
            QMutexLocker lock(&mutex);
            found.getValue()->setOnline(false);
        }
    }
    // QString::arg fills the lowest marker left, so the uuid lands in %3 although there is no %2.
    emit Log(QString("User %1 disconnected from management port with UUID %3.")
                 .arg(VelPrintable(userName))
                 .arg(uuid),
             VelLog::Info, false);
    nics->RemoveConnection(connection);
    // Counted after the removal. When the last connection goes, LastConnectionClosed alone is
    // emitted, even if no session is in use.
    if (nics->CountConnections() == 0)
        emit LastConnectionClosed();
    else if (sessions && sessions->NoSessionInUse())
        emit SessionsFree();
    return res;
}

// One administrator among the callers is enough: with roles 0 and 1 the second lets the call
// through. Unknown names are skipped. The role is read after Find has released its lock, so the
// calling method's lock is what keeps the account alive.
VelRes KsUserAccounts::CheckAdministrator(const QStringList& callerUsers, const QString& what) const
{
    VelRes res;
    for (const QString& user : callerUsers) {
        const VelResV<KsUserAccount*> account = Find(user);
        if (!account.HasError() && account.getValue()->getRole() == KsUserAccount::kAdministratorRole)
            return res;
    }
    if (callerUsers.isEmpty())
        res.AddEntry(KsErr::AcctCallerNotConnected,
                     "Refused: the calling client holds no user connection. Connect a user with "
                     "ConnectUser first.",
                     VelResEntry::Error);
    else
        res.AddEntry(KsErr::AcctAdministratorRequired,
                     QString("Refused: %1 needs a user connection with the administrator role.").arg(what),
                     VelResEntry::Error);
    return res;
}

VelRes KsUserAccounts::AddUser(const QStringList& callerUsers, const QString& fullName,
                               const QString& userName, const QByteArray& password, qint32 role,
                               const QString& emailAddress)
{
    // Held from the name check to the save, so no second account of the same name can slip in
    // between.
    QMutexLocker lock(&mutex);
    VelRes res = CheckAdministrator(callerUsers, "Adding a user account");
    if (res.HasError())
        return res;
    if (!Find(userName).HasError()) {
        res.AddError(KsErr::AcctUserNameExists);
        return res;
    }
    auto* account = new KsUserAccount();
    account->setFullName(fullName);
    account->setUserName(userName);
    account->setPassword(password);
    account->setRole(role);
    account->setEmailAddress(emailAddress);
    res.Append(Add(account));
    return res;
}

VelRes KsUserAccounts::EditUser(const QStringList& callerUsers, const QString& fullName,
                                const QString& userName, qint32 role, const QString& emailAddress)
{
    QMutexLocker lock(&mutex);
    VelResV<KsUserAccount*> found = Find(userName);
    // A user keeps the name and address of its own account; other users' accounts and every
    // account's role are the administrator's to change.
    VelRes res;
    // For a caller "ann" with role 0, editing her own account with role 0 needs no administrator,
    // but giving it role 1 does, and so does an edit of "bob". A caller's own name without an
    // account passes both tests and ends in AcctAccountNotFound.
    if (!callerUsers.contains(userName))
        res = CheckAdministrator(callerUsers, "Editing another user's account");
    else if (!found.HasError() && found.getValue()->getRole() != role)
        res = CheckAdministrator(callerUsers, "Changing the role of an account");
    if (res.HasError())
        return res;
    if (found.HasError()) {
        res.AddError(KsErr::AcctAccountNotFound);
        return res;
    }
    found.getValue()->setFullName(fullName);
    found.getValue()->setRole(role);
    found.getValue()->setEmailAddress(emailAddress);
    res.Append(Save());
    return res;
}

VelRes KsUserAccounts::DeleteUser(const QStringList& callerUsers, const QString& userName)
{
    QMutexLocker lock(&mutex);
    VelRes res = CheckAdministrator(callerUsers, "Deleting a user account");
    if (res.HasError())
        return res;
    VelResV<KsUserAccount*> found = Find(userName);
    if (found.HasError()) {
        res.AddError(KsErr::AcctAccountNotFound);
        return res;
    }
    // The pointer is dead after this. The user's open connections are not closed here, but they
    // give no administrator rights once no account has that name.
    VelRes removed = Remove(found.getValue());
    if (removed.HasError())
        return removed;
    res.Append(Save());
    return res;
}

VelRes KsUserAccounts::ChangePassword(const QString& userName, const QByteArray& password,
                                      const QByteArray& newPassword)
{
    VelRes res;
    // Knowing the current password is the permission here, so no administrator is needed. The call
    // comes before the lock: under an outer lock the slow check would block other threads, since
    // CheckCredentials releases only its own level of the recursive mutex.
    VelResV<KsUserAccount*> check = CheckCredentials(userName, password);
    if (check.HasError()) {
        res.AppendErrors(check);
        return res;
    }
    QMutexLocker lock(&mutex);
    // Stores the seal of the new digest, never the digest.
    check.getValue()->setPassword(newPassword);
    res.Append(Save());
    return res;
}

KsUserAccounts* KsUserAccounts::GetUsersInfo()
{
    if (nics) {
        QMutexLocker lock(&mutex);
        // Sets each flag from the connections that exist now, so one gone stale is put right.
        // Without the interfaces the flags stay as they were.
        for (KsUserAccount* account : accounts)
            account->setOnline(nics->HasUser(account->getUserName()));
    }
    return this;
}
