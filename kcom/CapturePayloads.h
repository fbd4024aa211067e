/*
 * Holds the values of capture requests, replies and state between their users and the BSON form.
 * For the types with fields of their own, a sender fills an object through the setters and passes
 * a parent writer to Encode, while a receiver calls Decode on the sub-document and reads the
 * getters. Fields start at zero, false or an enum default, which stays in place for keys the
 * decoded document lacks. The two types built on UuidPayload supply only a name.
 */
#pragma once

#include "kcom/IpType.h"
#include "kcom/KComCaptureState.h"
#include "kcom/LinkPayloads.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Adds no state to UuidPayload; the name given to the base is all that sets it apart from
// DeleteCapture.
class CaptureStateReq : public UuidPayload
{
public:
    CaptureStateReq() : UuidPayload("CaptureStateReq") {}
};

class DeleteCapture : public UuidPayload
{
public:
    DeleteCapture() : UuidPayload("DeleteCapture") {}
};

// An action and a sync flag for a list of uuids. The list is bounded both when it is built with
// AddUuid and when it is decoded, so that an 8-bit index reaches its entries.
class CaptureUnitRun
{
public:
    int32_t getAction() const { return action_; }
    void setAction(int32_t v) { action_ = v; }
    bool getSync() const { return sync_; }
    void setSync(bool v) { sync_ = v; }
    // Refuses (returns false) a uuid beyond kKComMaxIndexedList.
    bool AddUuid(int32_t uuid);
    // Throws std::out_of_range for an index outside the list.
    int32_t GetUuid(uint8_t index) const { return uuids_.at(index); }
    size_t NrOfUuids() const { return uuids_.size(); }
    // Refers to the member itself: AddUuid and Decode change what the caller sees and may
    // invalidate its iterators.
    const std::vector<int32_t>& getUuids() const { return uuids_; }

    void Encode(BsonWriter& parent) const;
    // False when "uuids" held more than an 8-bit index reaches; the list is
    // then left empty.
    bool Decode(BsonDoc doc);

private:
    int32_t action_ = 0;
    bool sync_ = false;
    std::vector<int32_t> uuids_;
};

// A snapshot of plain values; the setters check nothing and do not adjust one another's fields.
class CaptureState
{
public:
    // May be a number without a named enumerator after Decode, so a switch over it needs a default
    // branch.
    KComCaptureState getState() const { return state_; }
    void setState(KComCaptureState v) { state_ = v; }
    int64_t getCaptureNr() const { return captureNr_; }
    void setCaptureNr(int64_t v) { captureNr_ = v; }
    int64_t getSampleNr() const { return sampleNr_; }
    void setSampleNr(int64_t v) { sampleNr_ = v; }
    bool getOverflow() const { return overflow_; }
    void setOverflow(bool v) { overflow_ = v; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    KComCaptureState state_ = KComCaptureState::Idle;
    int64_t captureNr_ = 0;
    int64_t sampleNr_ = 0;
    bool overflow_ = false;
};

// Asks for capture settings, pairing four of the values with a "Changed" flag. Setting a value
// does not raise its flag: a caller that alters the number of captures has to call both
// setNrOfCaptures and setNrOfCapturesChanged.
class DataAndTriggerReq
{
public:
    int32_t getSampleWidth() const { return sampleWidth_; }
    void setSampleWidth(int32_t v) { sampleWidth_ = v; }
    int32_t getIpMemorySize() const { return ipMemorySize_; }
    void setIpMemorySize(int32_t v) { ipMemorySize_ = v; }
    int32_t getProbeMemorySize() const { return probeMemorySize_; }
    void setProbeMemorySize(int32_t v) { probeMemorySize_ = v; }
    bool getInit() const { return init_; }
    void SetInit(bool v) { init_ = v; }
    int32_t getTransferType() const { return transferType_; }
    void setTransferType(int32_t v) { transferType_ = v; }
    bool getTransferTypeChanged() const { return transferTypeChanged_; }
    void setTransferTypeChanged(bool v) { transferTypeChanged_ = v; }
    int64_t getNrOfCaptures() const { return nrOfCaptures_; }
    void setNrOfCaptures(int64_t v) { nrOfCaptures_ = v; }
    bool getNrOfCapturesChanged() const { return nrOfCapturesChanged_; }
    void setNrOfCapturesChanged(bool v) { nrOfCapturesChanged_ = v; }
    int64_t getSamplesPerCapture() const { return samplesPerCapture_; }
    void setSamplesPerCapture(int64_t v) { samplesPerCapture_ = v; }
    bool getSamplesPerCaptureChanged() const { return samplesPerCaptureChanged_; }
    void setSamplesPerCaptureChanged(bool v) { samplesPerCaptureChanged_ = v; }
    int64_t getTriggerPosition() const { return triggerPosition_; }
    void setTriggerPosition(int64_t v) { triggerPosition_ = v; }
    bool getTriggerPositionChanged() const { return triggerPositionChanged_; }
    void setTriggerPositionChanged(bool v) { triggerPositionChanged_ = v; }
    IpType getIpType() const { return ipType_; }
    void setIpType(IpType v) { ipType_ = v; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t sampleWidth_ = 0;
    int32_t ipMemorySize_ = 0;    // samples
    int32_t probeMemorySize_ = 0; // MiB
    bool init_ = false;
    int32_t transferType_ = 0;
    bool transferTypeChanged_ = false;
    // Signed 64-bit, while DataAndTriggerReply holds the same quantity unsigned; copying between
    // the two needs a conversion.
    int64_t nrOfCaptures_ = 0;
    bool nrOfCapturesChanged_ = false;
    int64_t samplesPerCapture_ = 0;
    bool samplesPerCaptureChanged_ = false;
    int64_t triggerPosition_ = 0;
    bool triggerPositionChanged_ = false;
    IpType ipType_ = IpType::Default;
};

using KComRange = std::pair<uint64_t, uint64_t>; // (lower, upper)

// "lower,upper" in plain unsigned decimal.
std::string RangeToText(const KComRange& range);

// Answers with ranges and chosen values. Nothing here checks that a value lies within its range or
// that a lower bound is below its upper one, so a user of the getters must do so where it matters.
class DataAndTriggerReply
{
public:
    KComRange getNrOfCapturesRange() const { return nrOfCapturesRange_; }
    void setNrOfCapturesRange(const KComRange& v) { nrOfCapturesRange_ = v; }
    uint64_t getNrOfCaptures() const { return nrOfCaptures_; }
    void setNrOfCaptures(uint64_t v) { nrOfCaptures_ = v; }
    KComRange getSamplesPerCaptureRange() const { return samplesPerCaptureRange_; }
    void setSamplesPerCaptureRange(const KComRange& v) { samplesPerCaptureRange_ = v; }
    // Returns a copy, which stays usable after the object changes or is gone; keep it in a
    // variable when looping by index.
    std::vector<uint64_t> GetSamplesPerCaptureList() const { return samplesPerCaptureList_; }
    // Takes the list by value and moves it in, so a caller that passes a temporary or uses
    // std::move avoids copying the entries.
    void setSamplesPerCaptureList(std::vector<uint64_t> v) { samplesPerCaptureList_ = std::move(v); }
    uint64_t getSamplesPerCapture() const { return samplesPerCapture_; }
    void setSamplesPerCapture(uint64_t v) { samplesPerCapture_ = v; }
    KComRange getTriggerPositionRange() const { return triggerPositionRange_; }
    void setTriggerPositionRange(const KComRange& v) { triggerPositionRange_ = v; }
    uint64_t getTriggerPosition() const { return triggerPosition_; }
    void SetTriggerPosition(uint64_t v) { triggerPosition_ = v; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    // (0, 0) is also what Decode stores for a range text it cannot parse, so the two cases look
    // alike to a reader.
    KComRange nrOfCapturesRange_{0, 0};
    uint64_t nrOfCaptures_ = 0;
    KComRange samplesPerCaptureRange_{0, 0};
    // Empty when nothing was offered and also when one part of the received text was no number.
    std::vector<uint64_t> samplesPerCaptureList_;
    uint64_t samplesPerCapture_ = 0;
    KComRange triggerPositionRange_{0, 0};
    uint64_t triggerPosition_ = 0;
};
