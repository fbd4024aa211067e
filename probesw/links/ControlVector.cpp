/*
 * Packs the capture settings into the bit vector the capture unit takes. The field widths are
 * worked out once, at construction, from the memory size and probe count, and Build appends the
 * values in a fixed order with those widths. The configuration is held by reference: it must
 * outlive the builder, and its optional flags must not change in between, or fields and widths no
 * longer match.
 */
#include "probesw/links/ControlVector.h"

#include "kcom/CaptureUnitConfig.h"
#include "probesw/links/BitStream.h"

ControlVectorBuilder::ControlVectorBuilder(const CaptureUnitConfig& config, uint64_t memorySize,
                                           uint64_t word)
    : config_(config), widths_(ComputeWidths(config, memorySize, word))
{
}

ControlVectorBuilder::Widths ControlVectorBuilder::ComputeWidths(const CaptureUnitConfig& config,
                                                                 uint64_t memorySize, uint64_t word)
{
    Widths w;
    const uint64_t probes = config.getNrProbes() > 0 ? static_cast<uint64_t>(config.getNrProbes()) : 0;
    uint64_t s = (probes + word - 1) / word;
    // Without probes s would be 0 and the divisions below would fail.
    if (s == 0)
        s = 1;
    const uint64_t k = config.getIpType() == IpType::ExtendedWidth ? 1024 : 32;
    // With the default sizes and 16 probes, s is 1 and this is the width of 2^31 - 1, 31 bits. The
    // trigger position then gets 39, and captures 34 with k = 32; two flags make 106 bits, or 14
    // bytes.
    w.samples = BitWidth((memorySize << 15) / word / s - 1);
    w.triggerPosition = w.samples + 8;
    w.captures = BitWidth((memorySize << 23) / k / word / s - 1);
    w.flags = 2 + (config.GetTimeStamping() ? 1 : 0) + (config.getLostTriggers() ? 1 : 0);
    w.totalBits = w.samples + w.triggerPosition + w.captures + w.flags;
    w.lengthBytes = (w.totalBits + 7) / 8;
    return w;
}

std::vector<uint8_t> ControlVectorBuilder::Build() const
{
    const CaptureControlSettings& c = config_.GetCaptureControlSettings();
    const uint64_t spc = static_cast<uint64_t>(c.getSamplesPerCapture());
    // The IP type is tested before the transfer mode. For 1024 samples the extended type yields 2,
    // transfer mode 2 yields 3 and the rest 1022.
    const uint64_t samples = config_.getIpType() == IpType::ExtendedWidth ? (spc >> 8) - 2
                             : c.getTransferMode() == 2                   ? (spc >> 8) - 1
                                                                          : spc - 2;
    const bool mode2 = c.getTransferMode() == 2;
    BitStream s(widths_.lengthBytes + 1);
    s.AppendValue(samples, widths_.samples);
    s.AppendValue(static_cast<uint64_t>(c.getTriggerPosition()) - 2, widths_.triggerPosition);
    s.AppendValue(static_cast<uint64_t>(c.getNrOfCaptures()) - 1, widths_.captures);
    s.AppendValue(mode2 ? 1 : 0, 1);
    s.AppendValue(mode2 && c.getTriggerPosition() > 254 ? 1 : 0, 1);
    if (config_.GetTimeStamping())
        s.AppendValue(c.getEnableTimestamp() ? 1 : 0, 1);
    if (config_.getLostTriggers())
        s.AppendValue(c.getEnableLostTrigger() ? 1 : 0, 1);
    std::vector<uint8_t> bytes = s.Bytes();
    // Fixes the result at exactly lengthBytes, whatever length the stream returned.
    bytes.resize(widths_.lengthBytes);
    return bytes;
}
