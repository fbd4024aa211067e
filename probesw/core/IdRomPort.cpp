/*
 * Reads the ROM image through a pair of registers. After a write to the restart register, the
 * first read of the data register gives the length in bytes and each further read gives the next
 * two image bytes, low byte first. No other data register read may come in between, or the words
 * would shift.
 */
#include "probesw/core/IdRomPort.h"

#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <string>

namespace {

VelResVStd<int> Fail(uint32_t code, const std::string& text)
{
    VelResVStd<int> result(static_cast<int>(code));
    result.AddMsg(code, text, StatusSeverity::Critical);
    return result;
}

} // namespace

VelResVStd<int> IdRomPort::ReadImage(RegBlock& regs, std::vector<uint8_t>& image)
{
    image.clear();
    regs.SelectArea(RegBlock::kPlatformArea, 0);
    regs.Write(kRestartReg, 0, 0xFFFF);
    int status = 0;
    const uint16_t length = regs.Read(kDataReg, status);
    if (status != 0)
        return Fail(ProbeStatus::PlatformMmrAccessFailed, "ROM length read failed.");
    if (length == 0)
        return Fail(ProbeStatus::HwIdRomNoData, "Null ROM length.");
    if (length > kImageCapacity)
        return Fail(ProbeStatus::HwIdRomLengthMismatch, "ROM length " + std::to_string(length) +
                                                            " exceeds the image buffer of " +
                                                            std::to_string(kImageCapacity) + " bytes.");

    // One spare byte gives an odd length room for its last word: 5 bytes take 3 words, which fill
    // 6 bytes, and the later resize drops the sixth.
    image.resize(static_cast<std::size_t>(length) + 1);
    const std::size_t words = (static_cast<std::size_t>(length) + 1) / 2;
    for (std::size_t k = 0; k < words; ++k) {
        const uint16_t word = regs.Read(kDataReg, status);
        if (status != 0) {
            // A failed read leaves no partial image behind.
            image.clear();
            return Fail(ProbeStatus::PlatformMmrAccessFailed,
                        "ROM read failed at word " + std::to_string(k) + ".");
        }
        image[2 * k] = static_cast<uint8_t>(word & 0xFF);
        image[2 * k + 1] = static_cast<uint8_t>(word >> 8);
    }
    image.resize(length);
    // The first byte exists because length 0 was rejected above.
    if (image[0] != 0)
        return Fail(ProbeStatus::HwIdRomFormatUnknown, "Unsupported ROM format");
    return VelResVStd<int>(0);
}
