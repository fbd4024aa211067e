#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The build parameters of the target design's capture units: what the real
// IP is synthesised with and the probe software learns from the capture
// configuration. The model decodes the vectors with these, not with what the
// software meant to send.
struct SimCaptureParams
{
    uint8_t ipType = 0;        // 0 default IP, 1 extended width
    uint32_t nrProbes = 16;    // sample width in bits
    uint32_t nrTriggers = 16;  // trigger probe bits (P)
    uint32_t triggerUnits = 2; // T: 0 trigger, 1 qualification
    uint32_t dataGroups = 1;   // G
    uint32_t counterWidth = 0; // C
    bool storageQualification = false;
    uint32_t triggerUnitType = 0; // U
    uint32_t fifoDepth = 1024;    // the IP's own sample memory
    uint32_t captureUnits = 2;    // N; the IP sets it from its target
};

// The capture IP's reading of the two configuration vectors. Bits are read
// least significant first from byte 0, as the probe software packs them.
// Whatever the model cannot make sense of goes into `notes` (one line each):
// a vector of the wrong length, bits set after the last field, codes that no
// operation uses, values written for a trigger unit whose values the IP
// ignores.
struct SimTriggerUnit
{
    std::vector<uint8_t> values;     // 3-bit value codes per probe bit
    std::vector<uint8_t> orMask;     // per probe bit
    std::vector<uint8_t> operations; // 2-bit operation codes per probe bit
    uint8_t inversion = 0;           // bit 0 OR input, bit 1 AND input
    uint8_t noCompare = 0;
    uint8_t compareOp = 0;
    uint64_t counter = 0;
    uint32_t otherUsed = 0;
    uint32_t otherInOr = 0;
    uint32_t otherInverted = 0;
    uint8_t combination = 0; // bit 0 not AND-combined, bit 1 invert
};

struct SimTriggerConfig
{
    bool valid = false;
    uint32_t dataGroup = 0;
    std::vector<SimTriggerUnit> units;
    uint32_t otherCommonClock = 0;
    uint8_t qualificationMask = 0;
    uint8_t delay = 0; // extended-width IP
};

struct SimControlConfig
{
    bool valid = false;
    uint64_t samplesField = 0;
    uint64_t triggerPositionField = 0;
    uint64_t capturesField = 0;
    bool transferMode2 = false;
    bool perCaptureTrigger = false;
    // What the fields stand for (the constants added back).
    uint64_t samplesPerCapture = 0;
    uint64_t triggerPosition = 0;
    uint64_t nrOfCaptures = 0;
};

struct SimVectorLayout
{
    // Trigger vector of the default IP, in bits, in vector order.
    static std::vector<uint32_t> TriggerWidths(const SimCaptureParams& p);
    static uint32_t TriggerBytes(const SimCaptureParams& p);
    // Control vector: samples, trigger position, captures, then two flag bits.
    static std::vector<uint32_t> ControlWidths(const SimCaptureParams& p);
    static uint32_t ControlBytes(const SimCaptureParams& p);
};

SimTriggerConfig DecodeTriggerVector(const SimCaptureParams& params, const std::vector<uint8_t>& bytes,
                                     std::vector<std::string>& notes);
SimControlConfig DecodeControlVector(const SimCaptureParams& params, const std::vector<uint8_t>& bytes,
                                     std::vector<std::string>& notes);

// Bit reader over a vector, least significant bit first.
class SimBitReader
{
public:
    explicit SimBitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t Take(uint32_t n);
    uint64_t Position() const { return pos_; }
    // True when a bit from here to the end of the vector is set.
    bool RestHasBits() const;

private:
    const std::vector<uint8_t>& bytes_;
    uint64_t pos_ = 0;
};

// Bit writer for the model's own vectors (the status vector).
void SimPutBits(std::vector<uint8_t>& bytes, uint64_t& pos, uint64_t value, uint32_t n);
uint32_t SimBitWidth(uint64_t v);
