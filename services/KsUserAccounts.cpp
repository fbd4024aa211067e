#include "services/KsUserAccounts.h"

#include "common/KsErrorCodes.h"
#include "services/internal/KsPasswordHash.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

KsUserAccounts::KsUserAccounts(const QString& fileName) : file(fileName)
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
        res.Append(file.KeepAside());
        if (res.HasError())
            return res;
    } else {
        res.Append(read);
    }
    bool sealed = false;
    for (QDomElement element = document.documentElement().firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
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
        if (accounts.contains(account) && account->getPassword() == seal) {
            res.setValue(account);
            return res;
        }
    }
    res.setValue(nullptr);
    res.AddError(KsErr::AcctPasswordInvalid);
    return res;
}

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

QList<KsUserAccount> KsUserAccounts::Snapshot() const
{
    QMutexLocker lock(&mutex);
    QList<KsUserAccount> copy;
    for (const KsUserAccount* account : accounts)
        copy.append(*account);
    return copy;
}
