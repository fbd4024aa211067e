#pragma once

#include <cstdint>
#include <map>
#include <vector>

class CaptureFifoTable;

// What a link hands to its capture units once its BER test has passed;
// zeroed (references none) until then.
struct LinkCaptureInfo
{
    uint8_t unitIndex = 0;
    uint32_t linkId = 0;
    uint8_t linkNumber = 0; // the link's IP-access lane, the IP access's link number
    uint32_t laneInfo = 0;  // RX user width in bits; >> 5 gives the 32-bit words per lane
    const std::map<uint32_t, uint32_t>* fifoMap = nullptr;
    CaptureFifoTable* fifoTable = nullptr;
    // The link's lanes: their channel codes ordered by RX mapping index, which the
    // channel and IP events of the lanes name.
    const std::vector<uint8_t>* channelCodes = nullptr;
};
