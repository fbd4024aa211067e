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
    // one severity-4 message: 0xF00C0002 length 0, 0xF00C0005 length beyond
    // the buffer, 0xF0070001 a failed register read, 0xF00C0003 a format
    // byte other than 0.
    static VelResVStd<int> ReadImage(RegBlock& regs, std::vector<uint8_t>& image);
};
