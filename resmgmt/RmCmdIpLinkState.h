#pragma once

#include "base/KsCmd.h"

// The link of a logical unit came up (linkUp) or was lost; the clients are told.
class RmCmdIpLinkState : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdIpLinkState);

    RmCmdIpLinkState() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    bool getLinkUp() const { return linkUp; }
    void setLinkUp(bool value) { linkUp = value; }
    quint32 getLogicUnitUuid() const { return logicUnitUuid; }
    void setLogicUnitUuid(quint32 value) { logicUnitUuid = value; }

private:
    bool linkUp = false;
    quint32 logicUnitUuid = 0;
};
