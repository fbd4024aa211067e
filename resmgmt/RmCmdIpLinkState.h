#pragma once

#include "resmgmt/RmCmd.h"

// The link of a logical unit came up (linkUp) or was lost; queued by the link state machine.
class RmCmdIpLinkState : public RmCmd
{
public:
    static constexpr quint32 kType = 0x300C;

    RmCmdIpLinkState() : RmCmd(kType) {}

    bool getLinkUp() const { return linkUp; }
    void setLinkUp(bool value) { linkUp = value; }
    quint32 getLogicUnitUuid() const { return logicUnitUuid; }
    void setLogicUnitUuid(quint32 value) { logicUnitUuid = value; }

private:
    bool linkUp = false;
    quint32 logicUnitUuid = 0;
};
