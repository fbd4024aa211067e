#pragma once

#include <cstdint>

class CaptureUnitConfig;

// How the memory write controller stores one capture unit's captures
// (integer arithmetic on 64 bits; values out of range wrap, never trap).
struct MemWriteParams
{
    // 1 for IP type 1, or transfer mode 2 with a trigger position above 254.
    uint32_t flag = 0;
    uint32_t words = 0; // 16-bit words per sample: (nrProbes + 15) >> 4
    // 4096-byte pages: flag 1: ((words * (samplesPerCapture + 256) * 2 + 4095) >> 12) + 1;
    // flag 0: (nrOfCaptures * samplesPerCapture * words * 2 + 4095) >> 12.
    uint32_t pages = 0;
    // (triggerPosition + 4 for IP type 1) * words.
    uint64_t triggerOffset = 0;

    void Compute(const CaptureUnitConfig& payload);
};
