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
