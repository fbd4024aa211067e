#pragma once

#include "kcom/BsonReader.h"
#include "kcom/BsonWriter.h"
#include "kcom/DrpConfig.h"
#include "kcom/IpType.h"

#include <cstdint>
#include <memory>
#include <vector>

// Lists that the probe software walks with an 8-bit index (the capture run's
// uuids, the hardware unit's sub-unit uuids) hold at most this many entries.
// Writers refuse more, readers refuse a longer list instead of wrapping.
constexpr size_t kKComMaxIndexedList = 255;

// Reads a binary element of little-endian 32-bit values (a remainder is ignored).
std::vector<int32_t> KComReadInt32List(const BsonReader& r);
void KComWriteInt32List(BsonWriter& w, const char* key, const std::vector<int32_t>& values);
// Appends a sub-document built by fill under key.
template <class Fill> void KComAppendSubDoc(BsonWriter& parent, const char* key, Fill&& fill)
{
    BsonWriter sub;
    fill(sub);
    parent.AppendDocument(key, kBsonDocument, sub);
}

// A payload that is one uuid under its own key (DeleteLink, CaptureStateReq,
// DeleteCapture, IpInfoReq, IbertStateReq).
class UuidPayload
{
public:
    explicit UuidPayload(const char* key) : key_(key) {}
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t uuid) { uuid_ = uuid; }
    const char* getKey() const { return key_; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    const char* key_;
    int32_t uuid_ = 0;
};

class DeleteLink : public UuidPayload
{
public:
    DeleteLink() : UuidPayload("DeleteLink") {}
};

class IbertStateReq : public UuidPayload
{
public:
    IbertStateReq() : UuidPayload("IbertStateReq") {}
    // The one reader of every uuid payload: "uuid" into the caller's preset value.
    static void Decode(BsonDoc doc, int32_t* uuid);
    using UuidPayload::Decode;
};

class MemorySegment
{
public:
    MemorySegment() = default;
    MemorySegment(int32_t size, int32_t uuid) : size_(size), uuid_(uuid) {}
    int32_t getSize() const { return size_; }
    void setSize(int32_t size) { size_ = size; }
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t uuid) { uuid_ = uuid; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);
    bool operator==(const MemorySegment& o) const { return size_ == o.size_ && uuid_ == o.uuid_; }

private:
    int32_t size_ = 0; // MB
    int32_t uuid_ = 0;
};

class CreateLink
{
public:
    CreateLink() = default;
    CreateLink(const CreateLink& o);
    CreateLink& operator=(const CreateLink& o);
    CreateLink(CreateLink&&) = default;
    CreateLink& operator=(CreateLink&&) = default;

    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    int64_t getTxRate() const { return txRate_; }
    void setTxRate(int64_t v) { txRate_ = v; }
    int64_t getRxRate() const { return rxRate_; }
    void setRxRate(int64_t v) { rxRate_ = v; }
    int32_t getUnit() const { return unit_; }
    void setUnit(int32_t v) { unit_ = v; }
    int32_t getChannelGroupIndex() const { return channelGroupIndex_; }
    void setChannelGroupIndex(int32_t v) { channelGroupIndex_ = v; }
    const std::vector<int32_t>& getChannels() const { return channels_; }
    void SetChannels(std::vector<int32_t> channels) { channels_ = std::move(channels); }
    size_t NrOfChannels() const { return channels_.size(); }
    int32_t getMaxCaptureFifo() const { return maxCaptureFifo_; }
    void setMaxCaptureFifo(int32_t v) { maxCaptureFifo_ = v; }
    std::vector<MemorySegment> GetMemorySegments() const { return memorySegments_; }
    void SetMemorySegments(std::vector<MemorySegment> segments) { memorySegments_ = std::move(segments); }
    // Null when absent.
    const DrpConfig* getQpllDrpConfig() const { return qpllDrpConfig_.get(); }
    void SetQpllDrpConfig(const DrpConfig& cfg) { qpllDrpConfig_ = std::make_unique<DrpConfig>(cfg); }
    const DrpConfig* getChannelDrpConfig() const { return channelDrpConfig_.get(); }
    void setChannelDrpConfig(const DrpConfig& cfg) { channelDrpConfig_ = std::make_unique<DrpConfig>(cfg); }
    int32_t getEqualisationMode() const { return equalisationMode_; }
    void setEqualisationMode(int32_t v) { equalisationMode_ = v; }
    IpType getIpType() const { return ipType_; }
    void SetIpType(IpType v) { ipType_ = v; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    int64_t txRate_ = 0; // b/s
    int64_t rxRate_ = 0; // b/s
    int32_t unit_ = 0;
    int32_t channelGroupIndex_ = 0;
    std::vector<int32_t> channels_;
    int32_t maxCaptureFifo_ = 0;
    std::vector<MemorySegment> memorySegments_;
    std::unique_ptr<DrpConfig> qpllDrpConfig_;
    std::unique_ptr<DrpConfig> channelDrpConfig_;
    int32_t equalisationMode_ = 1;
    IpType ipType_ = IpType::Default;
};

class MemoryAllocation
{
public:
    int32_t getType() const { return type_; }
    void setType(int32_t v) { type_ = v; }
    int32_t getUnitIndex() const { return unitIndex_; }
    void setUnitIndex(int32_t v) { unitIndex_ = v; }
    void AddMemorySegment(const MemorySegment& s) { memorySegments_.push_back(s); }
    std::vector<MemorySegment> GetMemorySegments() const { return memorySegments_; }
    size_t NrOfMemorySegments() const { return memorySegments_.size(); }
    // Throws std::out_of_range for an index outside the list.
    const MemorySegment& MemorySegmentAt(size_t index) const { return memorySegments_.at(index); }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t type_ = 0; // 1: memory of a link (unitIndex is its uuid), 0: of a probe unit
    int32_t unitIndex_ = 0;
    std::vector<MemorySegment> memorySegments_;
};

class HwUuids
{
public:
    int32_t getHwUnit() const { return hwUnit_; }
    void setHwUnit(int32_t v) { hwUnit_ = v; }
    // Refuses (returns false, keeps the list) more than kKComMaxIndexedList uuids.
    bool SetSubUnits(std::vector<int32_t> subUnits);
    std::vector<int32_t> GetSubUnits() const { return subUnits_; }

    void Encode(BsonWriter& parent) const;
    // False when "subUnits" held more uuids than an 8-bit index reaches; the
    // list is then left empty.
    bool Decode(BsonDoc doc);

private:
    int32_t hwUnit_ = 0;
    std::vector<int32_t> subUnits_;
};

class DiagnosticMode
{
public:
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t v) { uuid_ = v; }
    int32_t getMode() const { return mode_; }
    void SetMode(int32_t v) { mode_ = v; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int32_t uuid_ = 0;
    int32_t mode_ = 0;
};
