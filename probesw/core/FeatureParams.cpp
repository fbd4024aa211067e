/*
 * Loads the parameter block and decodes it into a serial number and 32-bit values. Read has the
 * flash device fetch the page, then takes the bytes from the FIFO, checking status, length and
 * version before it decodes. valid_ is set only after all of these have passed.
 */
#include "probesw/core/FeatureParams.h"

#include "kcom/RegisterAccess.h"
#include "probesw/core/FlashDevice.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

namespace {

constexpr uint16_t kFifo = 0xFB;
constexpr uint8_t kSupportedVersion = 1;

struct Field
{
    uint8_t offset;
    uint8_t width;
};

// Offset and width in bytes; the last field, 50 plus 4, ends exactly at the block size of 54.
constexpr Field kParamFields[FeatureParams::kParamCount] = {
    {17, 1}, {18, 2}, {20, 1}, {21, 2}, {23, 2}, {25, 2}, {27, 1}, {28, 1}, {29, 4},
    {33, 1}, {34, 4}, {38, 4}, {42, 4}, {46, 1}, {47, 2}, {49, 1}, {50, 4},
};

} // namespace

VelResStd FeatureParams::Read()
{
    VelResStd result;
    regs_.Write(0xD7, 0x1000, 0x1000);
    ProgramFlash request;
    request.setTarget(3);
    request.setErase(false);
    request.setAddress(0);
    const VelResStd page = flash_.ReadPage(request);
    // Only the success of the page read matters here; its bytes are not used.
    if (page.HasCritical()) {
        result.Append(page);
        return result;
    }

    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    regs_.Write(kFifo, 0, 0);
    const uint16_t status = regs_.Read(kFifo);
    if ((status & 0xC000) != 0xC000) {
        result.AddMsg(ProbeStatus::FeaturesNoParams, "", StatusSeverity::Critical);
        return result;
    }
    if ((status & 0xFF) != kBlockSize) {
        result.AddMsg(ProbeStatus::FeaturesLengthMismatch,
                      "received=" + std::to_string(status & 0xFF) +
                          ", expected=" + std::to_string(kBlockSize),
                      StatusSeverity::Critical);
        return result;
    }
    // A byte delivered without bit 15 is stored as 0 and does not stop the read.
    for (uint8_t& byte : block_) {
        const uint16_t v = regs_.Read(kFifo);
        byte = (v & 0x8000) ? static_cast<uint8_t>(v & 0xFF) : 0;
    }
    if (block_[0] != kSupportedVersion) {
        result.AddMsg(ProbeStatus::FeaturesRevisionMismatch,
                      "current=" + std::to_string(block_[0]) + ", supported= " +
                          std::to_string(kSupportedVersion) + " to " + std::to_string(kSupportedVersion),
                      StatusSeverity::Critical);
        return result;
    }
    serial_.assign(block_.begin() + 1, block_.begin() + 17);
    for (std::size_t i = 0; i < kParamCount; ++i) {
        uint32_t v = 0;
        // Lowest byte first: 0x34 at offset 18 and 0x12 at offset 19 give 0x1234.
        for (uint8_t b = 0; b < kParamFields[i].width; ++b)
            v |= uint32_t(block_[kParamFields[i].offset + b]) << (8 * b);
        params_[i] = v;
    }
    valid_ = true;
    return result;
}
