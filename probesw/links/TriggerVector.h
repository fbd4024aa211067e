#pragma once

#include <array>
#include <cstdint>
#include <vector>

class CaptureUnitConfig;

// Field widths, in bits, of the default capture IP's trigger vector (IP type
// 0), in vector order. The parameters come from the capture configuration:
// G data groups, T trigger units, P trigger probe bits, N capture units, C
// counter width, Q storage qualification, U trigger unit type. Out-of-range
// parameters are clamped (negative to 0, P to 4096, T and N to 16, C to 64)
// so a vector always fits the IP's 16-bit register count.
struct TriggerLayout
{
    enum Field
    {
        kDataGroup,
        kValues,
        kOrMask,
        kOperations,
        kInversion,
        kNoCompare,
        kCompareOp,
        kCounters,
        kCounterSpare,
        kOtherUsed,
        kOtherInOr,
        kOtherInverted,
        kOtherCommonClock,
        kCombination,
        kQualificationMask,
        kFieldCount
    };

    explicit TriggerLayout(const CaptureUnitConfig& config);

    uint32_t g = 0, t = 0, p = 0, n = 0, c = 0, u = 0;
    bool q = false;
    std::array<uint32_t, kFieldCount> widths{};
    uint32_t totalBits = 0;
    uint32_t lengthBytes = 0;
};

// Packs the trigger configuration of the capture configuration's data group
// into the default IP's trigger vector (layout above). Per-unit fields are
// written unit after unit. Per probe bit, a unit's signal equations are
// placed at their offsets; bits no equation covers take the field's filler
// (value code 7, OR mask 0, operation 0), and equation bits at or beyond P
// are dropped. The values field is sized for all T units; when storage
// qualification is off only unit 0's values are meaningful and the other
// units' share is written as zeros, so every later field starts where the
// layout puts it (and where the capture IP reads it).
class TriggerVectorBuilder
{
public:
    explicit TriggerVectorBuilder(const CaptureUnitConfig& config) : config_(config), layout_(config) {}
    const TriggerLayout& Layout() const { return layout_; }
    // The vector, exactly Layout().lengthBytes long.
    std::vector<uint8_t> Build() const;

private:
    const CaptureUnitConfig& config_;
    TriggerLayout layout_;
};

// The extended-width IP's trigger vector (IP type 1): the trigger delay's low
// 8 bits, then 2 in 3 bits, then 1 in 2 bits; 13 bits in 2 bytes.
class ExtTriggerVectorBuilder
{
public:
    static constexpr uint32_t kLengthBytes = 2;
    explicit ExtTriggerVectorBuilder(const CaptureUnitConfig& config) : config_(config) {}
    std::vector<uint8_t> Build() const;

private:
    const CaptureUnitConfig& config_;
};
