#pragma once

#include "base/VelRes.h"
#include "services/KsAccountSettings.h"
#include "services/KsUserAccount.h"
#include "services/KsUserAccountsFile.h"

#include <QList>
#include <QRecursiveMutex>
#include <QString>

// The server's user accounts, in memory and in the accounts file ("ServerAccounts.bin",
// XML with the document type below; see KsUserAccountsFile for how it is written and
// read). Changes run on the management engine's queue worker; the gRPC threads read
// the list only through Snapshot. The mutex guards the list and the accounts' fields; it
// is recursive, so that a caller that changes an account under it can save.
class KsUserAccounts
{
public:
    static constexpr const char* kDocumentType = KsUserAccountsFile::kDocumentType;

    // Creates the file's folder when it is missing.
    explicit KsUserAccounts(const QString& fileName);
    ~KsUserAccounts();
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

private:
    KsUserAccount* DefaultAccount(const QString& fullName, const QString& userName,
                                  const QString& password) const;
    void Clear();

    KsUserAccountsFile file;
    KsAccountSettings settings;
    mutable QRecursiveMutex mutex; // guards accounts and their fields
    QList<KsUserAccount*> accounts;
};
