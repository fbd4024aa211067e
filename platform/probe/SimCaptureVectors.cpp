/*
 * Turns the two packed configuration vectors of a capture unit into plain field structures. The
 * width lists in SimVectorLayout give the expected byte counts and tell the decoders which
 * optional fields exist, so the order of the reads must follow the order of the lists. A decoder
 * compares the length, takes its fields from one advancing bit reader, looks for leftover bits and
 * then judges the decoded codes. Oddities go into the notes without stopping the decoding; the
 * valid flag depends on the vector length alone.
 */
#include "platform/probe/SimCaptureVectors.h"

namespace {

constexpr uint64_t kMemory = 0x100000;
constexpr uint64_t kWord = 16;

uint64_t Words(const SimCaptureParams& p)
{
    // Rounds up to whole words: 17 probes give (17 + 15) / 16 = 2.
    const uint64_t s = (p.nrProbes + kWord - 1) / kWord;
    // ControlWidths divides by this result, so it must not be zero.
    return s == 0 ? 1 : s;
}

} // namespace

// Counts the bits needed to hold v, with a minimum of 1 even for 0: 1 gives 1 and 4 gives 3. The n
// < 64 test comes first because shifting a 64-bit value by 64 is undefined.
uint32_t SimBitWidth(uint64_t v)
{
    uint32_t n = 1;
    while (n < 64 && (v >> n) != 0)
        ++n;
    return n;
}

// Bits past the end of the vector read as 0 while the position still advances, so a short vector
// decodes to zeros instead of failing. In a field wider than 64 bits the excess bits are skipped
// but not returned.
uint64_t SimBitReader::Take(uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos_) {
        const uint64_t byte = pos_ >> 3;
        const bool bit = byte < bytes_.size() && ((bytes_[byte] >> (pos_ & 7)) & 1);
        if (bit && i < 64)
            v |= uint64_t(1) << i;
    }
    return v;
}

// Once the position is at or past the end, the loop does not run and the answer is false, so a
// short vector is reported by the length check and not here.
bool SimBitReader::RestHasBits() const
{
    for (uint64_t b = pos_; b < bytes_.size() * 8; ++b)
        if ((bytes_[b >> 3] >> (b & 7)) & 1)
            return true;
    return false;
}

// Grows the vector with zero bytes as needed and moves pos on by n, so consecutive calls append
// fields. Bits are ORed in and not cleared: writing over a range that already holds ones keeps
// them.
void SimPutBits(std::vector<uint8_t>& bytes, uint64_t& pos, uint64_t value, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i, ++pos) {
        if ((pos >> 3) >= bytes.size())
            bytes.resize((pos >> 3) + 1, 0);
        if (i < 64 && ((value >> i) & 1))
            bytes[pos >> 3] = static_cast<uint8_t>(bytes[pos >> 3] | (1u << (pos & 7)));
    }
}

// DecodeTriggerVector tests entries 0, 5, 7, 9 and 14 by index to learn which optional fields are
// present, so inserting or moving an entry means changing those indices too.
std::vector<uint32_t> SimVectorLayout::TriggerWidths(const SimCaptureParams& p)
{
    const uint32_t t = p.triggerUnits;
    const uint32_t n = p.captureUnits;
    // Without trigger units the counter width drops to 0, which removes the spare bits below as
    // well.
    const uint32_t c = t != 0 ? p.counterWidth : 0;
    return {p.dataGroups >= 2 ? SimBitWidth(p.dataGroups - 1) : 0,
            3 * p.nrTriggers * t,
            p.nrTriggers * t,
            2 * p.nrTriggers * t,
            2 * t,
            p.triggerUnitType == 1 ? t : 0,
            p.triggerUnitType == 1 ? 3 * t : 0,
            c * t,
            c != 0 ? t : 0,
            n >= 2 ? n * t : 0,
            n >= 2 ? n * t : 0,
            n >= 2 ? n * t : 0,
            n >= 2 ? n : 0,
            2 * t,
            p.storageQualification ? 1u : 0u};
}

uint32_t SimVectorLayout::TriggerBytes(const SimCaptureParams& p)
{
    // The extended-width vector is fixed at 8 + 3 + 2 = 13 bits, rounded up to two bytes.
    if (p.ipType == 1)
        return 2;
    uint32_t total = 0;
    for (uint32_t w : TriggerWidths(p))
        total += w;
    // With the default parameters the widths add up to 96 + 32 + 64 + 4 + 12 + 2 + 4 = 214 bits,
    // which is 27 bytes.
    return (total + 7) / 8;
}

// Wider samples leave room for fewer of them, so the field widths shrink with the word count. For
// 16 probes on the default IP the widths are 31, 39, 34, 1 and 1: 106 bits, or 14 bytes. With 17
// probes a sample takes two words and the first three lose one bit each.
std::vector<uint32_t> SimVectorLayout::ControlWidths(const SimCaptureParams& p)
{
    const uint64_t k = p.ipType == 1 ? 1024 : 32;
    const uint32_t a = SimBitWidth((kMemory << 15) / kWord / Words(p) - 1);
    return {a, a + 8, SimBitWidth((kMemory << 23) / k / kWord / Words(p) - 1), 1, 1};
}

uint32_t SimVectorLayout::ControlBytes(const SimCaptureParams& p)
{
    uint32_t total = 0;
    for (uint32_t w : ControlWidths(p))
        total += w;
    return (total + 7) / 8;
}

namespace {

// Only leaves a note; the decoders carry on and set their valid flag from a comparison of their
// own.
void CheckLength(const char* what, const std::vector<uint8_t>& bytes, uint32_t expected,
                 std::vector<std::string>& notes)
{
    if (bytes.size() != expected)
        notes.push_back(std::string(what) + " vector of " + std::to_string(bytes.size()) +
                        " bytes, expected " + std::to_string(expected));
}

// The bit number in the note is where the unused tail begins, not the position of the first set
// bit.
void CheckRest(const char* what, const SimBitReader& r, std::vector<std::string>& notes)
{
    if (r.RestHasBits())
        notes.push_back(std::string(what) + " vector has bits set after its last field (bit " +
                        std::to_string(r.Position()) + " on)");
}

} // namespace

SimTriggerConfig DecodeTriggerVector(const SimCaptureParams& p, const std::vector<uint8_t>& bytes,
                                     std::vector<std::string>& notes)
{
    SimTriggerConfig cfg;
    CheckLength("trigger", bytes, SimVectorLayout::TriggerBytes(p), notes);
    SimBitReader r(bytes);
    if (p.ipType == 1) {
        cfg.delay = static_cast<uint8_t>(r.Take(8));
        // These two fields must hold the constants 2 and 1. A mismatch is noted but does not clear
        // the valid flag, and the list of units stays empty for this IP type.
        const uint64_t two = r.Take(3);
        const uint64_t one = r.Take(2);
        if (two != 2 || one != 1)
            notes.push_back("extended trigger vector: constant fields " + std::to_string(two) + ", " +
                            std::to_string(one) + ", expected 2, 1");
        CheckRest("trigger", r, notes);
        cfg.valid = bytes.size() == 2;
        return cfg;
    }
    const std::vector<uint32_t> w = SimVectorLayout::TriggerWidths(p);
    const uint32_t t = p.triggerUnits;
    const uint32_t pb = p.nrTriggers;
    cfg.units.resize(t);
    // With a single data group the width is 0, so nothing is consumed and the group is 0.
    cfg.dataGroup = static_cast<uint32_t>(r.Take(w[0]));
    // The field can hold more than the IP has: 3 groups need 2 bits, so code 3 fits but names no
    // group.
    if (p.dataGroups != 0 && cfg.dataGroup >= p.dataGroups)
        notes.push_back("data group " + std::to_string(cfg.dataGroup) + " beyond the IP's " +
                        std::to_string(p.dataGroups));
    // The vector is grouped by kind of field, not by trigger unit: the value codes of all units
    // come before the first OR mask bit. With 16 probe bits, unit 1's values start 48 bits after
    // unit 0's. Merging these loops into one per unit would misread everything after the first
    // unit's values.
    for (uint32_t u = 0; u < t; ++u)
        for (uint32_t b = 0; b < pb; ++b)
            cfg.units[u].values.push_back(static_cast<uint8_t>(r.Take(3)));
    for (uint32_t u = 0; u < t; ++u)
        for (uint32_t b = 0; b < pb; ++b)
            cfg.units[u].orMask.push_back(static_cast<uint8_t>(r.Take(1)));
    for (uint32_t u = 0; u < t; ++u)
        for (uint32_t b = 0; b < pb; ++b)
            cfg.units[u].operations.push_back(static_cast<uint8_t>(r.Take(2)));
    for (uint32_t u = 0; u < t; ++u)
        cfg.units[u].inversion = static_cast<uint8_t>(r.Take(2));
    // Entry 5 also stands for the compare operations in entry 6, since both depend on the same
    // unit type.
    if (w[5] != 0) {
        for (uint32_t u = 0; u < t; ++u)
            cfg.units[u].noCompare = static_cast<uint8_t>(r.Take(1));
        for (uint32_t u = 0; u < t; ++u)
            cfg.units[u].compareOp = static_cast<uint8_t>(r.Take(3));
    }
    if (w[7] != 0) {
        for (uint32_t u = 0; u < t; ++u)
            cfg.units[u].counter = r.Take(p.counterWidth);
        // The spare bits carry no setting, but they must be consumed to keep the later fields
        // aligned.
        for (uint32_t u = 0; u < t; ++u)
            if (r.Take(1) != 0)
                notes.push_back("counter spare bit of trigger unit " + std::to_string(u) + " set");
    }
    // Each mask has one bit per capture unit. The common-clock mask after them occurs once, not
    // per trigger unit.
    if (w[9] != 0) {
        const uint32_t n = p.captureUnits;
        for (uint32_t u = 0; u < t; ++u)
            cfg.units[u].otherUsed = static_cast<uint32_t>(r.Take(n));
        for (uint32_t u = 0; u < t; ++u)
            cfg.units[u].otherInOr = static_cast<uint32_t>(r.Take(n));
        for (uint32_t u = 0; u < t; ++u)
            cfg.units[u].otherInverted = static_cast<uint32_t>(r.Take(n));
        cfg.otherCommonClock = static_cast<uint32_t>(r.Take(n));
    }
    for (uint32_t u = 0; u < t; ++u)
        cfg.units[u].combination = static_cast<uint8_t>(r.Take(2));
    if (w[14] != 0)
        cfg.qualificationMask = static_cast<uint8_t>(r.Take(1));
    CheckRest("trigger", r, notes);

    // The codes are judged after the whole vector is read, because a value code can only be
    // checked together with its operation code and the two lie in separate blocks.
    for (uint32_t u = 0; u < t; ++u) {
        const SimTriggerUnit& unit = cfg.units[u];
        for (uint32_t b = 0; b < pb; ++b) {
            const uint8_t op = unit.operations[b];
            const uint8_t v = unit.values[b];
            // Without storage qualification only unit 0's values count. Other units get a note for
            // nonzero values, and their operation codes are not examined.
            const bool ignored = u != 0 && !p.storageQualification;
            if (ignored) {
                if (v != 0)
                    notes.push_back("values of trigger unit " + std::to_string(u) +
                                    " written without storage qualification (bit " + std::to_string(b) + ")");
                continue;
            }
            // Operation 3 is noted whatever the value. Operation 2 accepts even value codes, and
            // operations 0 and 1 accept every code but 6.
            if (op == 3)
                notes.push_back("operation code 3 at trigger unit " + std::to_string(u) + " bit " +
                                std::to_string(b));
            else if (op == 2 && (v & 1))
                notes.push_back("compare value code " + std::to_string(v) + " at trigger unit " +
                                std::to_string(u) + " bit " + std::to_string(b));
            else if (op != 2 && v == 6)
                notes.push_back("value code 6 at trigger unit " + std::to_string(u) + " bit " +
                                std::to_string(b));
        }
        if (unit.compareOp != 0 && (unit.compareOp < 3 || unit.compareOp > 8))
            notes.push_back("compare operation " + std::to_string(unit.compareOp) + " of trigger unit " +
                            std::to_string(u));
    }
    cfg.valid = bytes.size() == SimVectorLayout::TriggerBytes(p);
    return cfg;
}

SimControlConfig DecodeControlVector(const SimCaptureParams& p, const std::vector<uint8_t>& bytes,
                                     std::vector<std::string>& notes)
{
    SimControlConfig cfg;
    CheckLength("control", bytes, SimVectorLayout::ControlBytes(p), notes);
    const std::vector<uint32_t> w = SimVectorLayout::ControlWidths(p);
    SimBitReader r(bytes);
    cfg.samplesField = r.Take(w[0]);
    cfg.triggerPositionField = r.Take(w[1]);
    cfg.capturesField = r.Take(w[2]);
    cfg.transferMode2 = r.Take(1) != 0;
    cfg.perCaptureTrigger = r.Take(1) != 0;
    CheckRest("control", r, notes);
    // A shift by 64 would be undefined, hence the separate case for a full-width field.
    const uint64_t spcMask = w[0] >= 64 ? ~uint64_t(0) : (uint64_t(1) << w[0]) - 1;
    // The fields are stored less a constant, and adding it back wraps within the field width. For
    // 1024 samples the default IP stores 1022, transfer mode 2 stores 3 (4 blocks of 256) and the
    // extended IP stores 2. In a 31-bit field, all ones stands for 1 sample.
    if (p.ipType == 1)
        cfg.samplesPerCapture = ((cfg.samplesField + 2) & spcMask) << 8;
    else if (cfg.transferMode2)
        cfg.samplesPerCapture = ((cfg.samplesField + 1) & spcMask) << 8;
    else
        cfg.samplesPerCapture = (cfg.samplesField + 2) & spcMask;
    // Wraps as well: a position of 0 is stored as the field's maximum less 1.
    cfg.triggerPosition = (cfg.triggerPositionField + 2) & ((uint64_t(1) << w[1]) - 1);
    cfg.nrOfCaptures = (cfg.capturesField + 1) & ((uint64_t(1) << w[2]) - 1);
    // Reached when the captures field is all ones, since adding 1 then wraps to 0.
    if (cfg.nrOfCaptures == 0)
        notes.push_back("control vector asks for 0 captures");
    // A position equal to the sample count is accepted.
    if (cfg.triggerPosition > cfg.samplesPerCapture)
        notes.push_back("trigger position " + std::to_string(cfg.triggerPosition) + " beyond the " +
                        std::to_string(cfg.samplesPerCapture) + " samples of a capture");
    if (cfg.perCaptureTrigger && !cfg.transferMode2)
        notes.push_back("per-capture trigger without transfer mode 2");
    cfg.valid = bytes.size() == SimVectorLayout::ControlBytes(p);
    return cfg;
}
