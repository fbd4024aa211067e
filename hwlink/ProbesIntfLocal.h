#pragma once

#include "hwlink/ProbesIntf.h"

// Client mode: the USB probes attached to this computer. Its construction deletes the
// id-counter file, so ids start afresh at every client-mode start.
class ProbesIntfLocal : public ProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntfLocal(QObject* parent = nullptr);

    // No probe is held, so no page can be written.
    VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                             const QByteArray& data) override;
    bool isLocal() const override { return true; }

    // Takes the attached probe into use; no USB probe can be found on this machine yet.
    VelRes OpenUsbProbe();
};
