#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class KsUserAccounts;

// The server's role for the user accounts and the users' connections; played by the
// accounts.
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
    virtual VelResV<quint32> ConnectUser(const QString& userName, const QByteArray& password,
                                         const QHostAddress& ipAddress, quint16 portNr) = 0;
    virtual VelRes DisconnectUser(quint32 uuid) = 0;
};
