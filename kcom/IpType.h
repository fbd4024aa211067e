#pragma once

#include <cstdint>

// The kind of capture IP in the target design, as a project file or a capture configuration
// names it and the KCom payloads carry it ("ipType" of CreateLink, CaptureUnitConfig and
// DataAndTriggerReq). It decides the layout of the IP's trigger and status vectors and how
// captures fit its memory. Any other number may arrive from a configuration or a frame; the
// probe software refuses it (CaptureUnknownIpType).
enum class IpType : int32_t
{
    Default = 0,       // the default IP: status counts in blocks of 32 samples, its own FIFO depth
    ExtendedWidth = 1, // the extended-width IP: blocks of 1024 samples, a FIFO of 256
};

constexpr bool IsKnownIpType(IpType type)
{
    return type == IpType::Default || type == IpType::ExtendedWidth;
}
