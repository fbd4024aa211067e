#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QString>

// The server's role for the USB probes of client mode and their flash; played by the probe
// interface.
class KsUsbProbesIntf
{
public:
    virtual ~KsUsbProbesIntf() = default;

    virtual VelRes UsbProbeAttached() = 0;
    virtual VelRes UsbProbeDetached() = 0;
    virtual VelRes UsbProbeAttachedAck() = 0;
    virtual VelRes UsbProbeDetachedAck() = 0;
    virtual bool GetUsbProbeState(bool& connected, bool& inUse, QString& name, quint32& vendorId,
                                  quint32& productId) = 0;
    virtual void GetUsbProbeInfo(QString& serialNumber, quint32& fpgaRevision, quint32& fpgaBuild,
                                 bool& isPageFactory, bool& isPageGolden) = 0;
    virtual VelRes ProgramFlash(quint32 target, bool start, bool last, quint32 address,
                                const QByteArray& data) = 0;
};
