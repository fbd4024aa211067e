/*
 * Turns a capture unit's settings into upload sizes. Compute must run first, since Update and Size
 * work from the sample count, probe count and flag it stores.
 */
#include "probesw/links/TransferParams.h"

#include "kcom/CaptureUnitConfig.h"

void TransferParams::Compute(const CaptureUnitConfig& payload)
{
    const CaptureControlSettings& control = payload.GetCaptureControlSettings();
    flag = (control.getTransferMode() == 2 &&
            (control.getTriggerPosition() > 254 || payload.getIpType() == IpType::ExtendedWidth))
               ? 1
               : 0;
    samplesPerCapture = static_cast<uint64_t>(control.getSamplesPerCapture());
    nrProbes = static_cast<uint32_t>(payload.getNrProbes());
}

void TransferParams::Update(uint64_t stored)
{
    words = (nrProbes + 15) >> 4;
    const uint64_t e = uint64_t(words) * 16;
    const uint64_t f = samplesPerCapture * e;
    infoWords = (uint64_t(infoBits) * stored) >> 6;
    if (flag) {
        sampleWords = f >> 6;
        blocks = static_cast<uint32_t>((((samplesPerCapture + 256) * e + 0x7FFF) >> 15) + 1);
    } else {
        sampleWords = (f >> 6) * stored;
        blocks = static_cast<uint32_t>((stored * f + 0x7FFF) >> 15);
    }
}

// For 20 probes, 1024 samples and 3 captures, e is 32, sampleWords is 1536 with flag 0 or 512 with
// flag 1, infoWords is 12, and both modes give 12384 bytes.
uint64_t TransferParams::Size(uint64_t stored)
{
    Update(stored);
    return (sampleWords * (flag ? stored : 1) + infoWords) << 3;
}
