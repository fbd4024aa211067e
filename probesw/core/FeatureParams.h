#pragma once

#include "probesw/core/VelResStd.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class FlashDevice;
class RegBlock;

// The feature parameters kept in the parameter page (section 3) of flash
// device 0, read out through the feature FIFO (platform register 0xFB: a
// status word with bits 15 and 14 set and the byte count 54 in bits 0-7, then
// one byte per read in bits 0-7 with bit 15 set).
// Block layout (54 bytes, multi-byte fields little-endian): version (1, only 1
// is decoded), serial number (16 characters), then 17 parameters at offsets
// 17 (1), 18 (2), 20 (1), 21 (2), 23 (2), 25 (2), 27 (1), 28 (1), 29 (4),
// 33 (1), 34 (4), 38 (4), 42 (4), 46 (1), 47 (2), 49 (1), 50 (4).
class FeatureParams
{
public:
    static constexpr std::size_t kBlockSize = 54;
    static constexpr std::size_t kParamCount = 17;

    FeatureParams(RegBlock& regs, FlashDevice& flash) : regs_(regs), flash_(flash) {}

    // Every message has severity 4: FeaturesNoParams no block available,
    // FeaturesLengthMismatch wrong length, FeaturesRevisionMismatch unknown version, or the flash
    // page read's own.
    VelResStd Read();

    bool IsValid() const { return valid_; }
    uint8_t getVersion() const { return block_[0]; }
    const std::string& getSerial() const { return serial_; }
    // The parameters in block order.
    const std::array<uint32_t, kParamCount>& getParams() const { return params_; }
    const std::array<uint8_t, kBlockSize>& getBlock() const { return block_; }

private:
    RegBlock& regs_;
    FlashDevice& flash_;
    std::array<uint8_t, kBlockSize> block_{};
    std::string serial_;
    std::array<uint32_t, kParamCount> params_{};
    bool valid_ = false;
};
