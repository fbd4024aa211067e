#pragma once

#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUserSession.h"

#include <QList>
#include <QString>
#include <QStringList>

// A copy of one session as a client is shown it, taken on the management engine's worker
// while the resource-management mutex is held: the RPC that reads it after the command has
// completed never touches the session list, which may change or be rebuilt meanwhile.
struct RmSessionEntryInfo
{
    quint32 uuid = 0; // the logical unit
    QString name;
    QString notes;
    qint32 memory = 0; // MB, the logical unit's
    QList<quint8> usedLanes;
    QList<RmConnectorId> connectorIds;
    QList<RmSessionCaptureUnit> captureUnits;
    QString projectFile;
};

struct RmSessionInfo
{
    quint32 uuid = 0;
    QString name;
    QString notes;
    QList<RmSessionEntryInfo> entries;
    RmSessionUseState state;
    bool allowAllUsers = false;
    QStringList allowedUsers;

    // The caller holds the resource-management mutex (an entry's memory is its logical unit's).
    static RmSessionInfo Of(const RmUserSession& session);
};
