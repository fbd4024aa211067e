#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmSessionRecords.h"

#include <QList>

// Adds a session (add wins) or removes the first one with session.uuid (only the uuid counts
// for a removal).
class RmCmdSessionAddRemove : public KsCmd
{
public:
    static constexpr quint32 kType = 0x3005;

    RmCmdSessionAddRemove() : KsCmd(kType, 0) {}

    bool getAdd() const { return add; }
    void setAdd(bool value) { add = value; }
    bool getRemove() const { return remove; }
    void setRemove(bool value) { remove = value; }
    const RmSessionProperties& getSession() const { return session; }
    void setSession(const RmSessionProperties& value) { session = value; }
    const RmSessionUsers& getUsers() const { return users; }
    void setUsers(const RmSessionUsers& value) { users = value; }
    const QList<RmSessionLogicalUnitUpdate>& getLogicalUnits() const { return logicalUnits; }
    void setLogicalUnits(const QList<RmSessionLogicalUnitUpdate>& value) { logicalUnits = value; }

private:
    bool add = false;
    bool remove = false;
    RmSessionProperties session;
    RmSessionUsers users;
    QList<RmSessionLogicalUnitUpdate> logicalUnits;
};
