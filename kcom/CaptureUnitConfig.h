/*
 * Models the configuration of one capture unit as a tree of value classes that is turned into BSON
 * and back. CaptureUnitConfig is the root; below it hang the capture control record and the data
 * group settings, which lead to two trigger equations, each with an AND part, an OR part and an
 * output stage. Callers fill the tree in place through the non-const reference getters, then
 * encode the root. A signal comparison differs: its getters hand out copies, and its probe slice
 * has to be set before its values. Setters with inline bodies store what they get without checking
 * ranges.
 */
#pragma once

#include "kcom/BsonReader.h"
#include "kcom/BsonWriter.h"
#include "kcom/IpType.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Event codes of one bit of a signal comparison.
enum SignalEvent : uint8_t
{
    // Being 0, this code is also what a zero-filled event list holds. The uint8_t base matches the
    // element type of the event list, so codes go in without narrowing.
    kEventX = 0,
    kEvent0 = 1,
    kEvent1 = 2,
    kEventR = 3,
    kEventF = 4,
    kEventB = 5,
    kEventN = 6,
};

// 1 for 1, 2 for 2, 0 for anything else.
int32_t TransferModeFromInt(int32_t n);
// Operation code of the configuration file's operation index i: i + 1 for 0..7, else 0.
int32_t SignalOperationFromIndex(int32_t i);
// Codes 3 to 8 compare; 1 and 2 do not.
bool IsCompareOperation(int32_t code);

// Describes a run of probed signals: offset 8 with width 4 covers bits 8 to 11. Both numbers start
// at -1, which keeps a slice that was never set apart from one that begins at bit 0.
class ProbeCfg
{
public:
    ProbeCfg() = default;
    ProbeCfg(int32_t offset, int32_t width) : offset_(offset), width_(width) {}
    int32_t getOffset() const { return offset_; }
    void setOffset(int32_t v) { offset_ = v; }
    int32_t getWidth() const { return width_; }
    void setWidth(int32_t v) { width_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t offset_ = -1; // first bit of the slice within the probed signals
    // Negative until set. SignalEquation::SetProbeCfg passes the width on to both comparison
    // values, and a negative width leaves those without event codes.
    int32_t width_ = -1;
};

// One event code per bit of a slice, the first code for the slice's highest bit.
class SignalEquationValue
{
public:
    // Widest slice a decoded comparison may have; the width comes from outside
    // and sizes the event list.
    static constexpr int32_t kMaxWidth = 1 << 16;

    // Gives the stored number, which can be negative while the event list is empty. Loops over the
    // codes should take their bound from getEvents().size().
    int32_t getWidth() const { return width_; }
    // width = n and n codes X; a negative n leaves no codes.
    void SetWidth(int32_t n);
    // Ignored for a bit outside the list.
    void SetEvent(int32_t bit, uint8_t code);
    // Refers to the list inside this object, so a later SetWidth or assignment changes what the
    // caller sees and can invalidate iterators.
    const std::vector<uint8_t>& getEvents() const { return events_; }
    static uint8_t EventFromChar(char letter);
    std::string ToString() const;

    // The key comes from the caller because a SignalEquation holds two of these values side by
    // side, and one fixed name could not tell them apart.
    void Encode(BsonWriter& parent, const char* key) const;
    void Decode(BsonDoc doc);

private:
    int32_t width_ = -1;
    // Highest bit first, so a bit number has to be mirrored to find its index: with width 4, bit 3
    // is at index 0 and bit 0 at index 3, that is width - 1 - bit.
    std::vector<uint8_t> events_;
};

// Compares one probe slice using an operation code and up to two values. Call SetProbeCfg first
// and CopyValue1 and CopyValue2 afterwards, because SetProbeCfg resets both values to X and would
// wipe codes stored earlier.
class SignalEquation
{
public:
    // Returns a copy, so editing the result leaves the equation alone. A changed slice must go
    // back through SetProbeCfg, which also resizes the two values to fit.
    ProbeCfg GetProbeCfg() const { return probeCfg_; }
    // Stores cfg and resets both values to cfg's width, every code X.
    void SetProbeCfg(const ProbeCfg& cfg);
    // Also a copy: to change single bits, fetch the value, call SetEvent on it and store it again
    // with CopyValue1.
    SignalEquationValue GetValue1() const { return value1_; }
    SignalEquationValue GetValue2() const { return value2_; }
    // Replaces the whole value, width included. The width of v is not compared with the probe
    // slice here, so the caller keeps the two equal.
    void CopyValue1(const SignalEquationValue& v) { value1_ = v; }
    void CopyValue2(const SignalEquationValue& v) { value2_ = v; }
    int32_t getOperation() const { return operation_; }
    void setOperation(int32_t v) { operation_ = v; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    ProbeCfg probeCfg_;
    SignalEquationValue value1_;
    // 0 is also what SignalOperationFromIndex gives for an index outside 0..7. Index 2 gives code
    // 3, the first code that IsCompareOperation accepts.
    int32_t operation_ = 0;
    SignalEquationValue value2_;
};

// Held by value in AndOrEquation, so the AND part and the OR part of an equation have separate
// settings. Switching enable_ off leaves the other three numbers as they were.
class OtherCaptureUnits
{
public:
    bool getEnable() const { return enable_; }
    void setEnable(bool v) { enable_ = v; }
    int32_t getUse() const { return use_; }
    void setUse(int32_t v) { use_ = v; }
    int32_t getInvert() const { return invert_; }
    void setInvert(int32_t v) { invert_ = v; }
    int32_t getSync() const { return sync_; }
    void setSync(int32_t v) { sync_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    bool enable_ = false;
    int32_t use_ = 0;
    int32_t invert_ = 0;
    int32_t sync_ = 0;
};

// One side of a TriggerEquation: a list of signal comparisons it owns, plus the settings for other
// capture units. It declares its own copy operations because a vector of unique_ptr cannot be
// copied member by member.
class AndOrEquation
{
public:
    AndOrEquation() = default;
    AndOrEquation(const AndOrEquation& o);
    AndOrEquation& operator=(const AndOrEquation& o);
    // Declaring the copy operations suppresses the implicit moves, so they are asked for here;
    // otherwise moving an equation would fall back to copying it.
    AndOrEquation(AndOrEquation&&) = default;
    AndOrEquation& operator=(AndOrEquation&&) = default;

    // Takes ownership and keeps the order of the calls. eq must not be null, since
    // SignalEquationAt dereferences the stored pointer.
    void AddSignalEquation(std::unique_ptr<SignalEquation> eq) { signalEquations_.push_back(std::move(eq)); }
    size_t NrOfSignalEquations() const { return signalEquations_.size(); }
    // Throws std::out_of_range when i is not below NrOfSignalEquations(). The reference survives
    // later additions, because the vector moves pointers and not the equations themselves.
    const SignalEquation& SignalEquationAt(size_t i) const { return *signalEquations_.at(i); }
    bool UsesCompareOperation() const;
    OtherCaptureUnits& getOtherCaptureUnits() { return otherCaptureUnits_; }
    const OtherCaptureUnits& getOtherCaptureUnits() const { return otherCaptureUnits_; }

    void Encode(BsonWriter& parent, const char* key) const;
    void Decode(BsonDoc doc);

private:
    // Gives TriggerEquation, which builds sorted views across both parts, direct access to the
    // owned pointers.
    friend class TriggerEquation;
    std::vector<std::unique_ptr<SignalEquation>> signalEquations_;
    OtherCaptureUnits otherCaptureUnits_;
};

// Seven independent switches for the output stage, kept in one array. The index written in a
// getter and its setter is the only link between a switch and its slot, so the two must always be
// changed together.
class OutputEquation
{
public:
    bool getEnableAndInput() const { return flags_[0]; }
    void setEnableAndInput(bool v) { flags_[0] = v; }
    bool getInvertAndInput() const { return flags_[1]; }
    void setInvertAndInput(bool v) { flags_[1] = v; }
    bool getEnableOrInput() const { return flags_[2]; }
    void setEnableOrInput(bool v) { flags_[2] = v; }
    bool getInvertOrInput() const { return flags_[3]; }
    void setInvertOrInput(bool v) { flags_[3] = v; }
    bool getCombineWithAnd() const { return flags_[4]; }
    void setCombineWithAnd(bool v) { flags_[4] = v; }
    bool getInvertCombined() const { return flags_[5]; }
    void setInvertCombined(bool v) { flags_[5] = v; }
    bool getMaskWithQualification() const { return flags_[6]; }
    void setMaskWithQualification(bool v) { flags_[6] = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    // Slots 0 to 6 are all taken. An eighth switch needs a larger array first, as index 7 lies
    // outside this one.
    bool flags_[7] = {false, false, false, false, false, false, false};
};

// Joins an AND part, an OR part and the output stage. The members handle their own copying, so the
// implicit copy and move of this class are enough.
class TriggerEquation
{
public:
    AndOrEquation& getAndEquation() { return andEquation_; }
    const AndOrEquation& getAndEquation() const { return andEquation_; }
    AndOrEquation& getOrEquation() { return orEquation_; }
    const AndOrEquation& getOrEquation() const { return orEquation_; }
    OutputEquation& getOutputEquation() { return outputEquation_; }
    const OutputEquation& getOutputEquation() const { return outputEquation_; }

    // The AND part's comparisons, then the OR part's, sorted by offset; not owned.
    void SortedSignalEquations(std::vector<const SignalEquation*>& out) const;
    // These pointers too are borrowed from this object. They dangle once it is destroyed or its
    // equations are replaced, so do not keep them longer than the equation.
    void SortedOrSignalEquations(std::vector<const SignalEquation*>& out) const;

    // Takes a key for the same reason as SignalEquationValue: TriggerSettings holds two equations
    // of this type.
    void Encode(BsonWriter& parent, const char* key) const;
    void Decode(BsonDoc doc);

private:
    AndOrEquation andEquation_;
    AndOrEquation orEquation_;
    OutputEquation outputEquation_;
};

class TriggerSettings
{
public:
    // 0 the trigger equation, 1 the qualification equation, else null.
    TriggerEquation* GetEquation(int n);
    // Const twin for read-only settings. The pointer leads to a member, so it must not be deleted,
    // and it needs a null check when n may be something other than 0 or 1.
    const TriggerEquation* GetEquation(int n) const;
    TriggerEquation& getTriggerEquation() { return triggerEquation_; }
    const TriggerEquation& getTriggerEquation() const { return triggerEquation_; }
    TriggerEquation& GetQualificationEquation() { return qualificationEquation_; }
    const TriggerEquation& GetQualificationEquation() const { return qualificationEquation_; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    TriggerEquation triggerEquation_;
    TriggerEquation qualificationEquation_;
};

class DataGroupSettings
{
public:
    int32_t getNrOfDataGroups() const { return nrOfDataGroups_; }
    void setNrOfDataGroups(int32_t v) { nrOfDataGroups_ = v; }
    int32_t getIndex() const { return index_; }
    void setIndex(int32_t v) { index_ = v; }
    TriggerSettings& getTriggerSettings() { return triggerSettings_; }
    const TriggerSettings& getTriggerSettings() const { return triggerSettings_; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t nrOfDataGroups_ = 0;
    // -1 until set, which keeps group 0 distinct from no group.
    int32_t index_ = -1;
    TriggerSettings triggerSettings_;
};

// Flat record of the capture run. The fields are stored independently: nothing here compares, say,
// the trigger position with the samples per capture, and a counter's enable flag does not touch
// its value.
class CaptureControlSettings
{
public:
    int32_t getTransferMode() const { return transferMode_; }
    // Stores v unchanged. A number from outside should pass through TransferModeFromInt first,
    // which keeps 1 and 2 and turns, for example, 5 into 0.
    void setTransferMode(int32_t v) { transferMode_ = v; }
    int64_t getNrOfCaptures() const { return nrOfCaptures_; }
    void setNrOfCaptures(int64_t v) { nrOfCaptures_ = v; }
    int64_t getSamplesPerCapture() const { return samplesPerCapture_; }
    void setSamplesPerCapture(int64_t v) { samplesPerCapture_ = v; }
    int64_t getTriggerPosition() const { return triggerPosition_; }
    void setTriggerPosition(int64_t v) { triggerPosition_ = v; }
    int32_t getOtherCaptureUnitsCommonClock() const { return otherCaptureUnitsCommonClock_; }
    void setOtherCaptureUnitsCommonClock(int32_t v) { otherCaptureUnitsCommonClock_ = v; }
    bool getTriggerCounterEnable() const { return triggerCounterEnable_; }
    void SetTriggerCounterEnable(bool v) { triggerCounterEnable_ = v; }
    int32_t getTriggerCounterValue() const { return triggerCounterValue_; }
    void setTriggerCounterValue(int32_t v) { triggerCounterValue_ = v; }
    bool getQualificationCounterEnable() const { return qualificationCounterEnable_; }
    void setQualificationCounterEnable(bool v) { qualificationCounterEnable_ = v; }
    int32_t getQualificationCounterValue() const { return qualificationCounterValue_; }
    void setQualificationCounterValue(int32_t v) { qualificationCounterValue_ = v; }
    uint64_t getTriggerDelay() const { return triggerDelay_; }
    // Narrower than the getter on purpose of the field's 32-bit transport: a wider argument is cut
    // at the call, so 0x100000005 is stored as 5.
    void SetTriggerDelay(uint32_t v) { triggerDelay_ = v; }
    bool getEnableLostTrigger() const { return enableLostTrigger_; }
    void setEnableLostTrigger(bool v) { enableLostTrigger_ = v; }
    bool getEnableTimestamp() const { return enableTimestamp_; }
    void setEnableTimestamp(bool v) { enableTimestamp_ = v; }
    int32_t getProbeFifoIndex() const { return probeFifoIndex_; }
    void setProbeFifoIndex(int32_t v) { probeFifoIndex_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t transferMode_ = 0;
    int64_t nrOfCaptures_ = 0;
    int64_t samplesPerCapture_ = 0;
    int64_t triggerPosition_ = 0;
    int32_t otherCaptureUnitsCommonClock_ = 0; // host side only
    bool triggerCounterEnable_ = false;
    int32_t triggerCounterValue_ = 0;
    bool qualificationCounterEnable_ = false;
    int32_t qualificationCounterValue_ = 0;
    uint64_t triggerDelay_ = 0; // travels as its low 32 bits
    bool enableLostTrigger_ = false;
    bool enableTimestamp_ = false;
    int32_t probeFifoIndex_ = 0;
};

// Root of the tree. The fields marked as host side only do not survive an Encode and Decode round
// trip, so the receiving end must not rely on them.
class CaptureUnitConfig
{
public:
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    IpType getIpType() const { return ipType_; }
    void setIpType(IpType v) { ipType_ = v; }
    int32_t getNrOfCaptureUnits() const { return nrOfCaptureUnits_; }
    void setNrOfCaptureUnits(int32_t v) { nrOfCaptureUnits_ = v; }
    int32_t getNrOfTriggerUnits() const { return nrOfTriggerUnits_; }
    void setNrOfTriggerUnits(int32_t v) { nrOfTriggerUnits_ = v; }
    int32_t getTriggerUnitType() const { return triggerUnitType_; }
    void setTriggerUnitType(int32_t v) { triggerUnitType_ = v; }
    bool getLostTriggers() const { return lostTriggers_; }
    void setLostTriggers(bool v) { lostTriggers_ = v; }
    int32_t getCounterWidth() const { return counterWidth_; }
    void setCounterWidth(int32_t v) { counterWidth_ = v; }
    bool GetStorageQualification() const { return storageQualification_; }
    void SetStorageQualification(bool v) { storageQualification_ = v; }
    bool GetTimeStamping() const { return timeStamping_; }
    void SetTimeStamping(bool v) { timeStamping_ = v; }
    int32_t getFifoDepth() const { return fifoDepth_; }
    void setFifoDepth(int32_t v) { fifoDepth_ = v; }
    int32_t getIndex() const { return index_; }
    void SetIndex(int32_t v) { index_ = v; }
    int32_t getNrProbes() const { return nrProbes_; }
    void setNrProbes(int32_t v) { nrProbes_ = v; }
    int32_t getNrTriggers() const { return nrTriggers_; }
    void setNrTriggers(int32_t v) { nrTriggers_ = v; }
    int32_t getLinkId() const { return linkId_; }
    void setLinkId(int32_t v) { linkId_ = v; }
    // Returns the nested object itself, so changes land in this configuration without a store
    // step. The same holds for the capture control getter below.
    DataGroupSettings& getDataGroupSettings() { return dataGroupSettings_; }
    const DataGroupSettings& getDataGroupSettings() const { return dataGroupSettings_; }
    CaptureControlSettings& GetCaptureControlSettings() { return captureControlSettings_; }
    const CaptureControlSettings& GetCaptureControlSettings() const { return captureControlSettings_; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    IpType ipType_ = IpType::Default;
    int32_t nrOfCaptureUnits_ = 0;
    int32_t nrOfTriggerUnits_ = 0;
    int32_t triggerUnitType_ = 0;
    bool lostTriggers_ = false; // host side only, never carried
    int32_t counterWidth_ = 0;
    bool storageQualification_ = false;
    bool timeStamping_ = false; // host side only, never carried
    int32_t fifoDepth_ = 0;
    int32_t index_ = -1;
    int32_t nrProbes_ = 0;
    int32_t nrTriggers_ = 0;
    int32_t linkId_ = 0;
    DataGroupSettings dataGroupSettings_;
    CaptureControlSettings captureControlSettings_;
};
