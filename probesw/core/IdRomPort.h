#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RegBlock;

// Read-out of the identification ROM through its register port (platform
// registers 0x0E restart and 0x0F data). The length the port reports comes
// from hardware: it is checked against the image buffer before any data word
// is read.
class IdRomPort
{
public:
    static constexpr std::size_t kImageCapacity = 2048;
    static constexpr uint16_t kRestartReg = 0x0E;
    static constexpr uint16_t kDataReg = 0x0F;

    // Selects the platform area and reads the image into image (resized to
    // the reported length). Value 0 on success, else the failure code, with
    // one critical message: HwIdRomNoData for length 0, HwIdRomLengthMismatch
    // for a length beyond the buffer, PlatformMmrAccessFailed for a failed
    // register read, HwIdRomFormatUnknown for a format byte other than 0.
    static VelResVStd<int> ReadImage(RegBlock& regs, std::vector<uint8_t>& image);
};
