#pragma once

#include "resmgmt/RmCmd.h"

// Ends the application's event loop after delay seconds; force is carried but not read.
class RmCmdShutDownApp : public RmCmd
{
public:
    static constexpr quint32 kType = 0x301F;

    RmCmdShutDownApp() : RmCmd(kType) {}

    qint32 getDelay() const { return delay; }
    void setDelay(qint32 value) { delay = value; }
    bool getForce() const { return force; }
    void setForce(bool value) { force = value; }

private:
    qint32 delay = 0;
    bool force = false;
};
