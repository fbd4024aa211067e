#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "services/KsAccountSettings.h"
#include "services/KsAccountsIntf.h"
#include "services/KsUserAccount.h"
#include "services/KsUserAccountsFile.h"

#include <QList>
#include <QRecursiveMutex>
#include <QString>

class KsCfgKarvo;
class ResourceManagement;

// The server's user accounts, in memory and in the accounts file ("ServerAccounts.bin",
// XML with the document type below; see KsUserAccountsFile for how it is written and
// read). Changes run on the management engine's queue worker; the gRPC threads read
// the list only through Snapshot. The mutex guards the list and the accounts' fields; it
// is recursive, so that a caller that changes an account under it can save.
//
// The accounts play the server's accounts role (KsAccountsIntf) for the management engine's
// commands: the changes of the accounts, and the users' connections, which are kept with the
// network interface that each one came through.
class KsUserAccounts : public LoggingQObject, public KsAccountsIntf
{
    Q_OBJECT
public:
    static constexpr const char* kDocumentType = KsUserAccountsFile::kDocumentType;

    // Creates the file's folder when it is missing; logs through parent.
    explicit KsUserAccounts(const QString& fileName, QObject* parent = nullptr);
    ~KsUserAccounts() override;
    KsUserAccounts(const KsUserAccounts&) = delete;
    KsUserAccounts& operator=(const KsUserAccounts&) = delete;

    // The file's accounts, with their older plain digests sealed and saved, in both modes.
    // Client mode: the default account in memory beside them, first, unless a stored
    // account has its user name (the stored one wins). Box mode: a box without accounts
    // gets the default administrator. An unreadable file without a usable backup fails a
    // box start and is left alone; in client mode it is kept aside (a Warning) and the
    // default account serves.
    VelRes Load(bool clientMode);
    VelRes Save();
    VelResV<KsUserAccount*> CheckCredentials(const QString& userName, const QByteArray& digest) const;
    VelResV<KsUserAccount*> Find(const QString& userName) const;
    // Takes ownership of the account and saves.
    VelRes Add(KsUserAccount* account);
    // Deletes the account; the caller saves.
    VelRes Remove(KsUserAccount* account);

    const QList<KsUserAccount*>& getAccounts() const { return accounts; }
    QList<KsUserAccount> Snapshot() const;
    QRecursiveMutex* getMutex() const { return &mutex; }
    QString getFileName() const { return file.getFileName(); }
    QString getBackupName() const { return file.getBackupName(); }
    const KsAccountSettings& getSettings() const { return settings; }

    // Where the users' connections are kept (the configuration's interfaces) and whose
    // sessions a disconnect looks at; neither is owned. Set before the first command; without
    // the interfaces nobody connects.
    void setConnections(KsCfgKarvo* value, ResourceManagement* sessions);

    // KsAccountsIntf, on the management engine's queue worker.
    VelRes AddUser(const QStringList& callerUsers, const QString& fullName, const QString& userName,
                   const QByteArray& password, qint32 role, const QString& emailAddress) override;
    VelRes EditUser(const QStringList& callerUsers, const QString& fullName, const QString& userName,
                    qint32 role, const QString& emailAddress) override;
    VelRes DeleteUser(const QStringList& callerUsers, const QString& userName) override;
    VelRes ChangePassword(const QString& userName, const QByteArray& password,
                          const QByteArray& newPassword) override;
    KsUserAccounts* GetUsersInfo() override;
    // A user with the right password, connecting through one of the interfaces, gets a new
    // connection uuid and is online.
    VelResV<quint32> ConnectUser(const QString& userName, const QByteArray& password,
                                 const QHostAddress& ipAddress, quint16 portNr) override;
    // The connection goes; its user is offline once it held no other.
    VelRes DisconnectUser(quint32 uuid) override;

signals:
    // The last user connection went: the server has no client left.
    void LastConnectionClosed();
    // A connection went and no session is in use any more, while other connections stay.
    void SessionsFree();

private:
    KsUserAccount* DefaultAccount(const QString& fullName, const QString& userName,
                                  const QString& password) const;
    void Clear();
    // Refused unless the account of one of the callers has the administrator role as it is
    // now; under the mutex.
    VelRes CheckAdministrator(const QStringList& callerUsers, const QString& what) const;

    KsUserAccountsFile file;
    KsAccountSettings settings;
    KsCfgKarvo* nics = nullptr;
    ResourceManagement* sessions = nullptr;
    mutable QRecursiveMutex mutex; // guards accounts and their fields
    QList<KsUserAccount*> accounts;
};
