#pragma once

#include "platform/probe/SimScenario.h"

#include <cstdint>
#include <vector>

// The identification ROM image of a scenario, byte for byte as the probe
// carries it (little-endian fields, one-byte counts, no padding):
//   format, variant, n, n x 2 interpreter bytes, sysClk0..2 (4 each),
//   m, m x {manufacturer, type, density}, u, u unit records.
// Unit record: memorySize (1), fifoCtlParam (2), memoryBase (4),
//   maxLineRate (4), linkHandlers (1),
//   q, q x {quadIndex, channelCount, transceiverType, r,
//           r x {selector, frequency (4), flag}},
//   c, c x {type, number, k, k x {lane, channelCode}},
//   g, g x {name (32, zero-filled), flag, h, h x channelCode}.
class SimRomImage
{
public:
    static std::vector<uint8_t> Build(const SimScenario& scenario);
};
