#pragma once

#include "kcom/LinkPayloads.h"

#include <cstdint>
#include <vector>

class DrpConfig;

// A link's configuration as the command handler fills it from CreateLink.
// Rates are in 10 b/s. The DRP lists are borrowed from the command for the
// duration of the call that takes the configuration.
struct LinkConfig
{
    uint32_t linkId = 0;
    uint32_t txRate = 0;
    uint32_t rxRate = 0;
    uint8_t unitIndex = 0;
    uint8_t channelCount = 0;
    uint32_t maxCaptureFifo = 0;
    std::vector<MemorySegment> memorySegments;
    const DrpConfig* qpllDrpConfig = nullptr;
    const DrpConfig* channelDrpConfig = nullptr;
    uint8_t equalisation = 0; // 1 when the payload's equalisationMode is 0
    uint32_t ipTypeFlag = 0;  // 1 for the extended-width IP
};
