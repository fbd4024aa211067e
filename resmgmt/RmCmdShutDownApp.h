#pragma once

#include "base/KsCmd.h"
#include "resmgmt/RmCmdCaller.h"

// Ends the application's event loop after delay seconds; force is carried but not read. Only
// for a caller with the administrator role.
class RmCmdShutDownApp : public KsCmd, public RmCmdCaller
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdShutDownApp);

    RmCmdShutDownApp() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    qint32 getDelay() const { return delay; }
    void setDelay(qint32 value) { delay = value; }
    bool getForce() const { return force; }
    void setForce(bool value) { force = value; }

private:
    qint32 delay = 0;
    bool force = false;
};
