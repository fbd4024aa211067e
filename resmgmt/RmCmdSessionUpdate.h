#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmCmdCaller.h"
#include "resmgmt/RmSessionRecords.h"

// Changes the session that session.uuid names: name, notes, user rights and, per entry, the
// name, notes and used lanes of the session's logical units. Only for a caller with the
// administrator role.
class RmCmdSessionUpdate : public KsCmd, public RmSessionContent, public RmCmdCaller
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdSessionUpdate);

    RmCmdSessionUpdate() : KsCmd(kType, 0) {}
};
