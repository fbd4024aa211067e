/*
 * Asks for the USB probe's connection state and identity, which KsCmdHandler has written straight
 * into the record the producer supplies.
 */
#pragma once

#include "base/KsCmd.h"

#include <QString>

// What the GetUsbProbeState RPC reports; the server fills the producer's record.
struct KsUsbProbeState
{
    bool connected = false;
    bool inUse = false;
    QString name;
    quint32 vendorId = 0;
    quint32 productId = 0;
};

class KsCmdGetUsbProbeState : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdGetUsbProbeState);

    KsCmdGetUsbProbeState() : KsCmd(kType, 0) {}

    KsUsbProbeState* getState() const { return state; }
    void setState(KsUsbProbeState* value) { state = value; }

private:
    // Not owned, so the producer must keep the record alive until the command has run.
    KsUsbProbeState* state = nullptr;
};
