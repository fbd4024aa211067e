#include "services/KsUserAccounts.h"

KsUserAccounts::KsUserAccounts(const QString& fileName) : fileName(fileName) {}

KsUserAccounts::~KsUserAccounts()
{
    qDeleteAll(accounts);
}

VelRes KsUserAccounts::Load(bool)
{
    return VelRes();
}

VelRes KsUserAccounts::Save()
{
    return VelRes();
}

VelResV<KsUserAccount*> KsUserAccounts::CheckCredentials(const QString& userName,
                                                         const QByteArray& password) const
{
    VelResV<KsUserAccount*> res = Find(userName);
    if (res.HasError())
        return res;
    if (res.getValue()->getPassword() != password) {
        res.setValue(nullptr);
        res.AddError(0x80020008);
    }
    return res;
}

VelResV<KsUserAccount*> KsUserAccounts::Find(const QString& userName) const
{
    VelResV<KsUserAccount*> res;
    for (KsUserAccount* account : accounts) {
        if (account->getUserName() == userName) {
            res.setValue(account);
            return res;
        }
    }
    res.AddError(0x80020007);
    return res;
}

VelRes KsUserAccounts::Add(KsUserAccount* account)
{
    accounts.append(account);
    return Save();
}

VelRes KsUserAccounts::Remove(KsUserAccount* account)
{
    if (accounts.removeOne(account))
        delete account;
    return VelRes();
}
