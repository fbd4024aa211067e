/*
 * Derives word count, page count and trigger offset from a capture configuration; flag and words
 * come first because the page formulas depend on them.
 */
#include "probesw/links/MemWriteParams.h"

#include "kcom/CaptureUnitConfig.h"

void MemWriteParams::Compute(const CaptureUnitConfig& payload)
{
    const CaptureControlSettings& control = payload.GetCaptureControlSettings();
    const bool extended = payload.getIpType() == IpType::ExtendedWidth;
    const uint64_t triggerPosition = static_cast<uint64_t>(control.getTriggerPosition());
    const uint64_t samples = static_cast<uint64_t>(control.getSamplesPerCapture());
    const uint64_t captures = static_cast<uint64_t>(control.getNrOfCaptures());

    flag = (extended || (control.getTransferMode() == 2 && control.getTriggerPosition() > 254)) ? 1 : 0;
    // Rounds up: 17 probes give 32 >> 4 = 2 words.
    words = (static_cast<uint32_t>(payload.getNrProbes()) + 15) >> 4;
    if (flag)
        pages = static_cast<uint32_t>(((uint64_t(words) * (samples + 256) * 16 / 8 + 4095) >> 12) + 1);
    else
        pages = static_cast<uint32_t>((captures * (samples * words * 16 / 8) + 4095) >> 12);
    triggerOffset = (extended ? triggerPosition + 4 : triggerPosition) * words;
}
