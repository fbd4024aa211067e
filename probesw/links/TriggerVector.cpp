/*
 * Packs a capture unit's trigger settings into bit vectors. TriggerLayout derives the width of
 * each field and the total length from the clamped configuration; TriggerVectorBuilder then
 * reduces each trigger unit to per-bit codes with BitsOf and appends the fields one after another.
 * The vector carries no field markers, so the appends have to follow the order and widths of the
 * layout exactly. ExtTriggerVectorBuilder makes a short vector of fixed length that needs no
 * layout.
 */
#include "probesw/links/TriggerVector.h"

#include "kcom/CaptureUnitConfig.h"
#include "probesw/links/BitStream.h"

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t kMaxProbeBits = 4096;
constexpr uint32_t kMaxUnits = 16;
constexpr uint32_t kMaxCounterWidth = 64;

uint32_t Clamp(int32_t v, uint32_t max)
{
    return v < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(v), max);
}

// What one trigger unit contributes per probe bit.
struct UnitBits
{
    std::vector<uint8_t> values;     // 3-bit value codes
    std::vector<uint8_t> orMask;     // 1 bit
    std::vector<uint8_t> operations; // 2-bit operation codes
};

// The letter of a probe bit: the value's last letter belongs to the slice's
// first bit. A value shorter than its slice reads X for the missing bits.
char LetterOf(const std::string& text, uint32_t bitInSlice)
{
    return bitInSlice < text.size() ? text[text.size() - 1 - bitInSlice] : 'X';
}

// Operations 1 and 2 code the first letter alone, with 7 for X and unknown letters. The others put
// the first value's bit in bit 1 and, for operations 7 and 8, the second value's in bit 2: two 1
// letters under operation 7 give 6.
uint8_t ValueCode(int32_t operation, char letter1, char letter2)
{
    if (operation == 1 || operation == 2) {
        switch (letter1) {
        case '0':
            return 0;
        case '1':
            return 1;
        case 'R':
            return 2;
        case 'F':
            return 3;
        case 'B':
            return 4;
        case 'N':
            return 5;
        default:
            return 7;
        }
    }
    uint8_t code = letter1 == '1' ? 2 : 0;
    if ((operation == 7 || operation == 8) && letter2 == '1')
        code |= 4;
    return code;
}

uint8_t OperationCode(int32_t operation, char letter1)
{
    if (letter1 == 'X' || operation == 1)
        return 0;
    return operation == 2 ? 1 : 2;
}

// Bits that no equation covers keep value code 7 and operation code 0. With offset 4, width 4,
// operation 1 and value 1X, bit 4 reads X and gets 7, bit 5 gets 1, and bits 6 and 7 lie beyond
// the value and read X. Where equations overlap, the later one in the list wins.
UnitBits BitsOf(const TriggerEquation& equation, uint32_t p)
{
    UnitBits bits{std::vector<uint8_t>(p, 7), std::vector<uint8_t>(p, 0), std::vector<uint8_t>(p, 0)};
    std::vector<const SignalEquation*> merged;
    equation.SortedSignalEquations(merged);
    for (const SignalEquation* eq : merged) {
        const ProbeCfg cfg = eq->GetProbeCfg();
        if (cfg.getOffset() < 0 || cfg.getWidth() <= 0)
            continue;
        const std::string v1 = eq->GetValue1().ToString();
        const std::string v2 = eq->GetValue2().ToString();
        for (uint32_t j = 0; j < static_cast<uint32_t>(cfg.getWidth()); ++j) {
            // Computed in 64 bits so that offset plus j cannot wrap and slip past the check
            // against p.
            const uint64_t b = static_cast<uint64_t>(cfg.getOffset()) + j;
            if (b >= p)
                break;
            const char l1 = LetterOf(v1, j);
            bits.values[b] = ValueCode(eq->getOperation(), l1, LetterOf(v2, j));
            bits.operations[b] = OperationCode(eq->getOperation(), l1);
        }
    }
    std::vector<const SignalEquation*> ors;
    equation.SortedOrSignalEquations(ors);
    for (const SignalEquation* eq : ors) {
        const ProbeCfg cfg = eq->GetProbeCfg();
        if (cfg.getOffset() < 0 || cfg.getWidth() <= 0)
            continue;
        // Sets the mask alone; value and operation codes come from the loop above.
        for (uint64_t b = static_cast<uint64_t>(cfg.getOffset());
             b < std::min<uint64_t>(p, static_cast<uint64_t>(cfg.getOffset()) + cfg.getWidth()); ++b)
            bits.orMask[b] = 1;
    }
    return bits;
}

bool PartUsed(const AndOrEquation& part)
{
    return part.NrOfSignalEquations() != 0 || part.getOtherCaptureUnits().getEnable();
}

// The first compare operation (3..8) of the merged list, else 0.
uint32_t FirstCompare(const TriggerEquation& equation)
{
    std::vector<const SignalEquation*> merged;
    equation.SortedSignalEquations(merged);
    for (const SignalEquation* eq : merged)
        if (IsCompareOperation(eq->getOperation()))
            return static_cast<uint32_t>(eq->getOperation());
    return 0;
}

} // namespace

// The clamps keep the products small: 3 * 4096 * 16 is 196608 bits. With one data group, one
// capture unit, p = 32, t = 2, c = 16, q set and a unit type other than 1, the widths add up to
// 427 bits, which round up to 54 bytes.
TriggerLayout::TriggerLayout(const CaptureUnitConfig& config)
{
    g = Clamp(config.getDataGroupSettings().getNrOfDataGroups(), 0xFFFF);
    t = Clamp(config.getNrOfTriggerUnits(), kMaxUnits);
    p = Clamp(config.getNrTriggers(), kMaxProbeBits);
    n = Clamp(config.getNrOfCaptureUnits(), kMaxUnits);
    c = Clamp(config.getCounterWidth(), kMaxCounterWidth);
    u = static_cast<uint32_t>(config.getTriggerUnitType());
    q = config.GetStorageQualification();

    // The largest index is g - 1, and a single group needs no index at all.
    widths[kDataGroup] = g >= 2 ? BitWidth(g - 1) : 0;
    widths[kValues] = 3 * p * t;
    widths[kOrMask] = p * t;
    widths[kOperations] = 2 * p * t;
    widths[kInversion] = 2 * t;
    widths[kNoCompare] = u == 1 ? t : 0;
    widths[kCompareOp] = u == 1 ? 3 * t : 0;
    widths[kCounters] = c != 0 ? c * t : 0;
    widths[kCounterSpare] = c != 0 ? t : 0;
    widths[kOtherUsed] = n >= 2 ? n * t : 0;
    widths[kOtherInOr] = n >= 2 ? n * t : 0;
    widths[kOtherInverted] = n >= 2 ? n * t : 0;
    widths[kOtherCommonClock] = n >= 2 ? n : 0;
    widths[kCombination] = 2 * t;
    widths[kQualificationMask] = q ? 1 : 0;
    totalBits = 0;
    for (uint32_t w : widths)
        totalBits += w;
    lengthBytes = (totalBits + 7) / 8;
}

std::vector<uint8_t> TriggerVectorBuilder::Build() const
{
    const TriggerLayout& l = layout_;
    const TriggerSettings& settings = config_.getDataGroupSettings().getTriggerSettings();
    const CaptureControlSettings& control = config_.GetCaptureControlSettings();
    // Stands in for a unit without an equation. The vector units points to it, so it must live as
    // long as that vector is used.
    const TriggerEquation none;
    std::vector<const TriggerEquation*> units;
    std::vector<UnitBits> bits;
    for (uint32_t i = 0; i < l.t; ++i) {
        const TriggerEquation* eq = settings.GetEquation(static_cast<int>(i));
        units.push_back(eq ? eq : &none);
        bits.push_back(BitsOf(*units.back(), l.p));
    }

    BitStream s(l.lengthBytes + 1);
    s.AppendValue(static_cast<uint64_t>(config_.getDataGroupSettings().getIndex()),
                  l.widths[TriggerLayout::kDataGroup]);
    // Without q, units after the first send 0 as their value codes, while their OR mask and
    // operation codes still go out below.
    for (uint32_t i = 0; i < l.t; ++i)
        for (uint32_t b = 0; b < l.p; ++b)
            s.AppendValue(i == 0 || l.q ? bits[i].values[b] : 0, 3);
    for (const UnitBits& unit : bits)
        for (uint8_t bit : unit.orMask)
            s.AppendValue(bit, 1);
    for (const UnitBits& unit : bits)
        for (uint8_t op : unit.operations)
            s.AppendValue(op, 2);
    for (const TriggerEquation* eq : units) {
        const OutputEquation& out = eq->getOutputEquation();
        s.AppendValue((out.getInvertOrInput() ? 1u : 0u) | (out.getInvertAndInput() ? 2u : 0u), 2);
    }
    if (l.u == 1) {
        for (const TriggerEquation* eq : units)
            s.AppendValue(eq->getAndEquation().UsesCompareOperation() ? 0 : 1, 1);
        for (const TriggerEquation* eq : units)
            s.AppendValue(FirstCompare(*eq), 3);
    }
    if (l.c != 0) {
        // Unit 0 carries the trigger counter and unit 1 the qualification counter, each as the
        // count minus one: 10 is sent as 9, and 1 as 0, the same as a disabled counter.
        for (uint32_t i = 0; i < l.t; ++i) {
            uint32_t value = 0;
            if (i == 0 && control.getTriggerCounterEnable())
                value = static_cast<uint32_t>(control.getTriggerCounterValue()) - 1;
            if (i == 1 && control.getQualificationCounterEnable())
                value = static_cast<uint32_t>(control.getQualificationCounterValue()) - 1;
            s.AppendValue(value, l.c);
        }
        // These zero bits are part of the layout's total; leaving them out would shift the fields
        // that follow.
        for (uint32_t i = 0; i < l.t; ++i)
            s.AppendValue(0, 1);
    }
    if (l.n >= 2) {
        for (const TriggerEquation* eq : units) {
            const OtherCaptureUnits& a = eq->getAndEquation().getOtherCaptureUnits();
            const OtherCaptureUnits& o = eq->getOrEquation().getOtherCaptureUnits();
            const bool enabled = a.getEnable() || o.getEnable();
            s.AppendValue(enabled ? static_cast<uint32_t>(a.getUse() | o.getUse()) : 0, l.n);
        }
        for (const TriggerEquation* eq : units) {
            const OtherCaptureUnits& o = eq->getOrEquation().getOtherCaptureUnits();
            s.AppendValue(o.getEnable() ? static_cast<uint32_t>(o.getUse()) : 0, l.n);
        }
        for (const TriggerEquation* eq : units) {
            const uint32_t invert =
                static_cast<uint32_t>(eq->getAndEquation().getOtherCaptureUnits().getInvert() |
                                      eq->getOrEquation().getOtherCaptureUnits().getInvert());
            s.AppendValue(invert, l.n);
        }
        // The common-clock mask is a host setting the command does not carry.
        s.AppendValue(0, l.n);
    }
    for (const TriggerEquation* eq : units) {
        const bool andUsed = PartUsed(eq->getAndEquation());
        const bool orUsed = PartUsed(eq->getOrEquation());
        const OutputEquation& out = eq->getOutputEquation();
        // With both parts in use the setting decides; otherwise d is true only when the OR part
        // alone is used. Bit 0 carries the inverse of d, so an AND-only unit sends 1 there and an
        // OR-only unit 0.
        const bool d = andUsed && orUsed ? out.getCombineWithAnd() : (!andUsed && orUsed);
        s.AppendValue((d ? 0u : 1u) | (out.getInvertCombined() ? 2u : 0u), 2);
    }
    if (l.q) {
        // Only the first unit's setting counts, and t is tested first because units may be empty.
        const bool mask = l.t != 0 && units[0]->getOutputEquation().getMaskWithQualification();
        s.AppendValue(mask ? 1 : 0, 1);
    }
    std::vector<uint8_t> bytes = s.Bytes();
    bytes.resize(l.lengthBytes);
    return bytes;
}

// The three fields take 13 bits. The delay keeps only its low 8 bits, so 300 would be sent as 44.
std::vector<uint8_t> ExtTriggerVectorBuilder::Build() const
{
    BitStream s(kLengthBytes + 1);
    s.AppendValue(config_.GetCaptureControlSettings().getTriggerDelay() & 0xFF, 8);
    s.AppendValue(2, 3);
    s.AppendValue(1, 2);
    std::vector<uint8_t> bytes = s.Bytes();
    bytes.resize(kLengthBytes);
    return bytes;
}
