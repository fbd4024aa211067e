#pragma once

#include "probesw/core/IdRomRecords.h"
#include "probesw/core/VelResVStd.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RegBlock;

// The probe's identification ROM, read through the register window and parsed
// into records. Nothing else knows the image layout (all fields little-endian,
// counts one byte, no padding):
//   format (must be 0), variant, n, n x 2 interpreter bytes,
//   sysClk0, sysClk1, sysClk2 (4 bytes each, 0.1 Hz),
//   m, m x {manufacturer id, memory type, density},
//   u, u unit records.
// Unit record: memorySize (1), fifoCtlParam (2), memoryBase (4),
//   maxLineRate (4), linkHandlers (1),
//   q, q x {quadIndex, channelCount, transceiverType, r,
//           r x {selector, frequency (4), flag}},
//   c, c x {type, number, k, k x {lane, channelCode}},
//   g, g x {name (32 bytes, up to the first zero), flag, h, h x channelCode}.
// Every field is read against the received length: counts that ask for more
// bytes than the image holds end the parse with HwIdRomLengthMismatch.
class IdRom
{
public:
    explicit IdRom(RegBlock& regs) : regs_(regs) {}

    // Reads and parses the ROM. Value 0 on success, else the failure code
    // (HwIdRomNoData to HwIdRomLengthMismatch, or PlatformMmrAccessFailed when the register path
    // failed), each failure with a severity-4 message; the last one wins.
    VelResVStd<int> Read(bool allowNoUnit);
    // Parses the image from its offset 1 (the variant byte) on; length is the
    // image length minus 1.
    VelResVStd<int> Parse(const uint8_t* image, std::size_t length, bool allowNoUnit);

    bool IsValid() const { return valid_; }
    uint8_t getVariant() const { return variant_; }
    const std::vector<InterpreterCfg>& getInterpreters() const { return interpreters_; }
    std::size_t FlashCount() const { return flash_.size(); }
    // Throws std::out_of_range beyond the records.
    const IdRomEntry& GetFlashCfg(std::size_t index) const { return flash_.at(index); }
    uint32_t getSysClk0() const { return sysClk_[0]; }
    uint32_t getSysClk1() const { return sysClk_[1]; }
    uint32_t getSysClk2() const { return sysClk_[2]; }
    std::size_t UnitCount() const { return units_.size(); }
    const UnitCfg& GetUnitCfg(std::size_t index) const { return units_.at(index); }

private:
    RegBlock& regs_;
    uint8_t variant_ = 0;
    std::vector<InterpreterCfg> interpreters_;
    std::vector<IdRomEntry> flash_;
    uint32_t sysClk_[3] = {0, 0, 0};
    std::vector<UnitCfg> units_;
    bool valid_ = false;
};
