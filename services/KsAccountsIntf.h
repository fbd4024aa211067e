#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QString>

class KsUserAccounts;

// The server's role for the user accounts.
class KsAccountsIntf
{
public:
    virtual ~KsAccountsIntf() = default;

    virtual VelRes AddUser(const QString& fullName, const QString& userName, const QByteArray& password,
                           qint32 role, const QString& emailAddress) = 0;
    virtual VelRes EditUser(const QString& fullName, const QString& userName, qint32 role,
                            const QString& emailAddress) = 0;
    virtual VelRes DeleteUser(const QString& userName) = 0;
    virtual VelRes ChangePassword(const QString& userName, const QByteArray& password,
                                  const QByteArray& newPassword) = 0;
    // The accounts with their online flags brought up to date.
    virtual KsUserAccounts* GetUsersInfo() = 0;
};
