#pragma once

#include "base/VelRes.h"

class HwMsgGenericMsg;

// What resource management tells the clients itself rather than through a command: the
// errors of a link's state step, as a hardware-unit message to the clients that route the
// message's unit link (all clients for uuid 0). The client notifications implement it.
class RmNotifyIntf
{
public:
    // Does not take the message.
    virtual VelRes SendHwUnitMsg(HwMsgGenericMsg* msg) = 0;

protected:
    ~RmNotifyIntf() = default;
};
