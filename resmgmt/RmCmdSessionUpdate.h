#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmSessionRecords.h"

#include <QList>

// Changes the session that session.uuid names: name, notes, user rights and, per entry, the
// name, notes and used lanes of the session's logical units.
class RmCmdSessionUpdate : public KsCmd
{
public:
    static constexpr quint32 kType = 0x3004;

    RmCmdSessionUpdate() : KsCmd(kType, 0) {}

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
