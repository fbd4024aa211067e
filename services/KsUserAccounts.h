#pragma once

#include "base/VelRes.h"
#include "services/KsUserAccount.h"

#include <QList>
#include <QString>

// The user accounts of the server, in memory. This form neither reads nor writes the
// accounts file and creates no default account.
class KsUserAccounts
{
public:
    explicit KsUserAccounts(const QString& fileName);
    ~KsUserAccounts();
    KsUserAccounts(const KsUserAccounts&) = delete;
    KsUserAccounts& operator=(const KsUserAccounts&) = delete;

    VelRes Load(bool clientMode);
    VelRes Save();
    VelResV<KsUserAccount*> CheckCredentials(const QString& userName, const QByteArray& password) const;
    VelResV<KsUserAccount*> Find(const QString& userName) const;
    // Takes ownership of the account.
    VelRes Add(KsUserAccount* account);
    VelRes Remove(KsUserAccount* account);

    const QList<KsUserAccount*>& getAccounts() const { return accounts; }
    QString getFileName() const { return fileName; }

private:
    QString fileName;
    QList<KsUserAccount*> accounts;
};
