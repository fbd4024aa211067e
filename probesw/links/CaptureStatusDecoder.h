#pragma once

#include "kcom/IpType.h"

#include <cstdint>
#include <vector>

class CaptureUnitConfig;

// A capture unit's state as the capture IP last reported it.
struct CaptureIpStatus
{
    uint32_t ipState = 0; // the IP's 3-bit capture state
    uint64_t captureNr = 0;
    uint64_t sampleNr = 0;
    uint8_t overflow = 0;
    uint8_t complete = 0;
};

// The capture IP's status vector of one capture unit, read from its port
// least significant bit first, byte 0 first:
//   A (capture-count width cw), B (block-count width w2), C (sample-count
//   width w3), state (3 bits), overflow (1), complete (1)
// with cw = bitwidth(D - 1), D = fifoDepth (the default IP) or 256 (extended width);
// w2 = bitwidth(M / 256 / word / S - 1); w3 = bitwidth(M / K / word / S - 1);
// M = memory * 2^23, S = ceil(nrProbes / word), K = 32 (the default IP) or 1024.
// Incomplete: sampleNr = A when the capture (rounded up to 32 samples) fits
// the IP's own memory, else 256 * B + A, and captureNr = C; complete:
// captureNr = C and sampleNr = 0.
class CaptureStatusDecoder
{
public:
    CaptureStatusDecoder() = default;
    CaptureStatusDecoder(IpType ipType, uint32_t fifoDepth, uint64_t samplesPerCapture, uint32_t nrProbes,
                         uint64_t memorySize = 0x100000, uint32_t word = 16, uint32_t block = 256);

    uint32_t StatusBytes() const { return (captureWidth_ + blockWidth_ + sampleWidth_ + 5 + 7) / 8; }
    uint32_t CaptureWidth() const { return captureWidth_; }
    uint32_t BlockWidth() const { return blockWidth_; }
    uint32_t SampleWidth() const { return sampleWidth_; }

    // Decodes StatusBytes() bytes (missing bytes read 0).
    CaptureIpStatus Decode(const std::vector<uint8_t>& bytes);

private:
    IpType ipType_ = IpType::Default;
    uint32_t fifoDepth_ = 0;
    uint64_t samplesPerCapture_ = 0;
    uint32_t captureWidth_ = 1;
    uint32_t blockWidth_ = 1;
    uint32_t sampleWidth_ = 1;
    uint64_t a_ = 0, b_ = 0, c_ = 0;
};
