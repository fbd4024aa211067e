#pragma once

#include "base/KsCmd.h"

// A USB probe came (attached) or went (detached); queued by the hot-plug watcher.
class KsCmdUsbProbeEvent : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdUsbProbeEvent);

    KsCmdUsbProbeEvent();

    bool getAttached() const { return attached; }
    void setAttached(bool value) { attached = value; }
    bool getDetached() const { return detached; }
    void setDetached(bool value) { detached = value; }
    qint32 getVendor() const { return vendor; }
    void setVendor(qint32 value) { vendor = value; }

private:
    bool attached = false;
    bool detached = false;
    qint32 vendor = 0;
};
