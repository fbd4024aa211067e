#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Value records that the session commands carry from the RPCs to the session handler.

struct RmSessionProperties
{
    quint32 uuid = 0;
    QString name;
    QString notes;
};

struct RmSessionUsers
{
    bool allowAllUsers = false;
    QStringList allowedUsers;
};

struct RmSessionLogicalUnitUpdate
{
    quint32 uuid = 0; // the logical unit
    QString name;
    QList<quint8> usedLanes;
    QString notes;
};

// What a session add and a session update carry: the session's properties, its user rights
// and its logical-unit entries, each copied in whole.
class RmSessionContent
{
public:
    const RmSessionProperties& getSession() const { return session; }
    void setSession(const RmSessionProperties& value) { session = value; }
    const RmSessionUsers& getUsers() const { return users; }
    void setUsers(const RmSessionUsers& value) { users = value; }
    const QList<RmSessionLogicalUnitUpdate>& getLogicalUnits() const { return logicalUnits; }
    void setLogicalUnits(const QList<RmSessionLogicalUnitUpdate>& value) { logicalUnits = value; }

private:
    RmSessionProperties session;
    RmSessionUsers users;
    QList<RmSessionLogicalUnitUpdate> logicalUnits;
};
