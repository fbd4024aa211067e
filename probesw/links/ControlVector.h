#pragma once

#include <cstdint>
#include <vector>

class CaptureUnitConfig;

// The capture-control vector of both IP types, least significant bit first:
//   samples per capture  A bits   IP type 1: (samplesPerCapture >> 8) - 2,
//                                 transfer mode 2: (samplesPerCapture >> 8) - 1,
//                                 else samplesPerCapture - 2
//   trigger position     A + 8    triggerPosition - 2
//   captures             B bits   nrOfCaptures - 1
//   transfer mode 2      1        transferMode == 2
//   per-capture trigger  1        transfer mode 2 and triggerPosition > 254
//   timestamp            1        only when the configuration's timeStamping is set
//   lost trigger         1        only when its lostTriggers is set
// with A = bitwidth(memory * 2^15 / word / S - 1), B = bitwidth(memory * 2^23
// / K / word / S - 1), S = ceil(nrProbes / word) (at least 1), K = 1024 for
// IP type 1 and 32 otherwise. Values below the subtracted constants wrap.
class ControlVectorBuilder
{
public:
    static constexpr uint64_t kMemorySize = 0x100000;
    static constexpr uint64_t kWord = 16;

    struct Widths
    {
        uint32_t samples = 0;
        uint32_t triggerPosition = 0;
        uint32_t captures = 0;
        uint32_t flags = 2; // transfer mode 2, per-capture trigger, then the optional two
        uint32_t totalBits = 0;
        uint32_t lengthBytes = 0;
    };

    explicit ControlVectorBuilder(const CaptureUnitConfig& config, uint64_t memorySize = kMemorySize,
                                  uint64_t word = kWord);
    static Widths ComputeWidths(const CaptureUnitConfig& config, uint64_t memorySize = kMemorySize,
                                uint64_t word = kWord);
    const Widths& GetWidths() const { return widths_; }
    std::vector<uint8_t> Build() const;

private:
    const CaptureUnitConfig& config_;
    Widths widths_;
};
