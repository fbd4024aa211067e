#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

class KsUserAccounts;

// The server's role for the user accounts and the users' connections; played by the
// accounts.
class KsAccountsIntf
{
public:
    virtual ~KsAccountsIntf() = default;

    // callerUsers: the users of the connections that the calling client holds. Adding and
    // deleting an account, editing another user's account and changing the role of any
    // account need one of them to have the administrator role; a user may edit the full name
    // and e-mail address of its own account. A refused change changes and saves nothing.
    virtual VelRes AddUser(const QStringList& callerUsers, const QString& fullName, const QString& userName,
                           const QByteArray& password, qint32 role, const QString& emailAddress) = 0;
    virtual VelRes EditUser(const QStringList& callerUsers, const QString& fullName, const QString& userName,
                            qint32 role, const QString& emailAddress) = 0;
    virtual VelRes DeleteUser(const QStringList& callerUsers, const QString& userName) = 0;
    virtual VelRes ChangePassword(const QString& userName, const QByteArray& password,
                                  const QByteArray& newPassword) = 0;
    // The accounts with their online flags brought up to date.
    virtual KsUserAccounts* GetUsersInfo() = 0;
    virtual VelResV<quint32> ConnectUser(const QString& userName, const QByteArray& password,
                                         const QHostAddress& ipAddress, quint16 portNr) = 0;
    virtual VelRes DisconnectUser(quint32 uuid) = 0;
};
