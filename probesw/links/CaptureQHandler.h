#pragma once

#include "probesw/core/VelResMsg.h"
#include "probesw/core/VelResVStd.h"
#include "probesw/links/CaptureIpAccess.h"

#include <cstdint>
#include <vector>

class EventQueue;
class IpHwAccess;

// The queue of the captures configured on one link, owned by the link, with
// the capture IP access its capture units share. The link points the access
// at its IP when it comes up and asks which captures are active before it
// clears channel errors; the link manager runs the queue once per cycle.
// The queue holds no capture units yet: they come with the capture side.
class CaptureQHandler
{
public:
    explicit CaptureQHandler(IpHwAccess& ipHwAccess) : ipAccess_(ipHwAccess) {}

    // Selector = the unit, link id byte = the IP-access lane, link field =
    // the low 8 bits of the link id, fixed addresses.
    void SetIpTarget(uint8_t unitIndex, uint8_t linkIdLow, uint8_t ipAccessChannel);
    // One cycle with the platform's events.
    VelResMsg Run(EventQueue& events);
    // Uuids of the captures capturing or storing, ascending; never messages.
    VelResVStd<std::vector<uint32_t>> GetActiveCaptures() const;

    CaptureIpAccess& GetIpAccess() { return ipAccess_; }

private:
    CaptureIpAccess ipAccess_;
};
