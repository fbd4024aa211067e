#pragma once

#include <cstdint>

class CaptureUnitConfig;

// How the capture FIFO read controller uploads one capture unit's stored
// captures. With e = words * 16 (bits per sample) and F = samplesPerCapture
// * e (bits per capture), for s stored captures:
//   infoWords = (infoBits * s) >> 6
//   flag 1: sampleWords = F >> 6, blocks = (((samplesPerCapture + 256) * e + 0x7FFF) >> 15) + 1
//   flag 0: sampleWords = (F >> 6) * s, blocks = (s * F + 0x7FFF) >> 15
// and the upload is s * 8 * ((F >> 6) + 4) bytes in both modes.
struct TransferParams
{
    static constexpr uint32_t kPlaceholderUuid = 0xDEAD;

    uint16_t infoBits = 0x100;
    // 1 for transfer mode 2 with a trigger position above 254 or IP type 1.
    uint8_t flag = 0;
    uint64_t infoWords = 0;
    uint64_t sampleWords = 0;
    uint32_t words = 0;
    uint32_t blocks = 0;
    uint32_t uuid = kPlaceholderUuid; // the capture's, once its transfer starts
    uint64_t samplesPerCapture = 0;
    uint32_t nrProbes = 0;

    void Compute(const CaptureUnitConfig& payload);
    void Update(uint64_t stored);
    // Bytes of the upload of `stored` captures (runs Update).
    uint64_t Size(uint64_t stored);
};
