#pragma once

#include "resmgmt/RmNotifyIntf.h"

#include <QString>

// What the probe interface tells the clients itself: the status messages that nobody consumed
// (as resource management does) and the USB probe's comings and goings. The client
// notifications implement it.
class ProbesNotifyIntf : public RmNotifyIntf
{
public:
    virtual VelRes SendUsbProbeEvent(bool attached, bool detached, const QString& name, quint32 vendorId,
                                     quint32 productId) = 0;

protected:
    ~ProbesNotifyIntf() = default;
};
