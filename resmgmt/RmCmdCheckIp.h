#pragma once

#include "base/KsCmd.h"

// Asks the target IP behind a logical unit's link for its identity.
class RmCmdCheckIp : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdCheckIp);

    RmCmdCheckIp() : KsCmd(kType, 0) {}

    quint32 getLogicalUnitUuid() const { return logicalUnitUuid; }
    void setLogicalUnitUuid(quint32 value) { logicalUnitUuid = value; }

private:
    quint32 logicalUnitUuid = 0;
};
