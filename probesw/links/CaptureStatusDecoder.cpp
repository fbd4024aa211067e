/*
 * Turns a capture unit's status bytes into counters and flags. The constructor fixes three field
 * widths from the configuration, and Decode then takes the fields through one running bit
 * position, so the order of its reads is the layout itself.
 */
#include "probesw/links/CaptureStatusDecoder.h"

#include "probesw/links/BitStream.h"

namespace {

// Advances pos by the full n even when bits lie past the buffer or beyond the 64 that fit, so
// later fields stay aligned.
uint64_t Take(const std::vector<uint8_t>& bytes, uint64_t& pos, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos) {
        const uint64_t byte = pos >> 3;
        if (i < 64 && byte < bytes.size() && ((bytes[byte] >> (pos & 7)) & 1))
            v |= uint64_t(1) << i;
    }
    return v;
}

} // namespace

CaptureStatusDecoder::CaptureStatusDecoder(IpType ipType, uint32_t fifoDepth, uint64_t samplesPerCapture,
                                           uint32_t nrProbes, uint64_t memorySize, uint32_t word,
                                           uint32_t block)
    : ipType_(ipType), fifoDepth_(fifoDepth), samplesPerCapture_(samplesPerCapture)
{
    const uint64_t m = memorySize << 23;
    // Rounds up and stays at least 1 because it divides below: 40 probes with word 16 give 3.
    uint64_t s = (uint64_t(nrProbes) + word - 1) / word;
    if (s == 0)
        s = 1;
    const bool extended = ipType == IpType::ExtendedWidth;
    const uint64_t k = extended ? 1024 : 32;
    const uint32_t depth = extended ? 256 : fifoDepth;
    captureWidth_ = BitWidth(static_cast<uint32_t>(depth - 1));
    blockWidth_ = BitWidth(m / block / word / s - 1);
    sampleWidth_ = BitWidth(m / k / word / s - 1);
}

CaptureIpStatus CaptureStatusDecoder::Decode(const std::vector<uint8_t>& bytes)
{
    uint64_t pos = 0;
    a_ = Take(bytes, pos, captureWidth_);
    b_ = Take(bytes, pos, blockWidth_);
    c_ = Take(bytes, pos, sampleWidth_);
    CaptureIpStatus status;
    status.ipState = static_cast<uint32_t>(Take(bytes, pos, 3));
    status.overflow = static_cast<uint8_t>(Take(bytes, pos, 1));
    status.complete = static_cast<uint8_t>(Take(bytes, pos, 1));
    status.captureNr = c_;
    if (!status.complete) {
        // 100 samples round up to 128, so with fifoDepth_ 256 a_ alone is the count. 300 round up
        // to 320, and then b_ = 1 with a_ = 10 gives 266.
        const uint64_t rounded = (samplesPerCapture_ + 31) / 32 * 32;
        status.sampleNr = rounded < fifoDepth_ ? a_ : 256 * b_ + a_;
    }
    return status;
}
