#pragma once

#include <QtGlobal>

class HwCmd;
class HwMsg;

// What a hardware message or a block of samples belongs to, and so who receives it: the
// command it answers (its KCom sequence number, drawn program-wide), the capture it reports on
// (a capture unit's uuid), or the unit link of a transceiver test. A corrupted link packet
// belongs to whichever capture control takes it; anything else to nobody in particular.
struct HwRouteKey
{
    enum Kind
    {
        None,
        Sequence,
        Capture,
        Link,
        Packet
    };

    Kind kind = None;
    quint32 value = 0;

    static HwRouteKey Of(const HwMsg& msg);
    // Sample data: its capture unit; any other command: none.
    static HwRouteKey Of(const HwCmd& cmd);

    bool operator==(const HwRouteKey& other) const { return kind == other.kind && value == other.value; }
    bool operator!=(const HwRouteKey& other) const { return !(*this == other); }
};
