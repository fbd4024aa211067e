/*
 * Tells the server which plug notice a client has seen; attached is tested first, and with neither
 * flag set the command does nothing but is still marked handled.
 */
#pragma once

#include "base/KsCmd.h"

// A client acknowledges a probe plug notice.
class KsCmdUsbProbeEventAck : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdUsbProbeEventAck);

    KsCmdUsbProbeEventAck();

    bool getAttached() const { return attached; }
    void setAttached(bool value) { attached = value; }
    bool getDetached() const { return detached; }
    void setDetached(bool value) { detached = value; }

private:
    bool attached = false;
    bool detached = false;
};
