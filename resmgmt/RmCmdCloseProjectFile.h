#pragma once

#include "base/KsCmd.h"

// A client closed the project file of a logical unit.
class RmCmdCloseProjectFile : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdCloseProjectFile);

    RmCmdCloseProjectFile() : KsCmd(kType, 0) {}

    quint32 getLogicalUnitUuid() const { return logicalUnitUuid; }
    void setLogicalUnitUuid(quint32 value) { logicalUnitUuid = value; }

private:
    quint32 logicalUnitUuid = 0;
};
