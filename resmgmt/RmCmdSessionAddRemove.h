#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmCmdCaller.h"
#include "resmgmt/RmSessionRecords.h"

// Adds a session (add wins) or removes the first one with session.uuid (only the uuid counts
// for a removal). Only for a caller with the administrator role.
class RmCmdSessionAddRemove : public KsCmd, public RmSessionContent, public RmCmdCaller
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdSessionAddRemove);

    RmCmdSessionAddRemove() : KsCmd(kType, 0) {}

    bool getAdd() const { return add; }
    void setAdd(bool value) { add = value; }
    bool getRemove() const { return remove; }
    void setRemove(bool value) { remove = value; }

private:
    bool add = false;
    bool remove = false;
};
