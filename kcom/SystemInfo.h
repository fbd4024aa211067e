/*
 * Holds the system and IP descriptions a probe reports, with the requests that ask for them. The
 * system owns its probe units, and a unit owns its cages through pointers and its channel groups
 * by value; both lists keep the order of adding or decoding. Because of the pointers, copying a
 * system or a unit is written out as a deep copy, while moving is left to the defaults and hands
 * the children over. The accessors return references into these lists, so they are good only while
 * the owner lives and the element is not removed or moved.
 */
#pragma once

#include "kcom/LinkPayloads.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SystemInfoReq
{
public:
    // An empty "SystemInfoReq" document; the probe side reads nothing from it.
    void Encode(BsonWriter& parent) const;
    // Part of the common Encode and Decode shape of the payloads; there are no fields to fill.
    void Decode(BsonDoc) {}
};

// Adds only the key to UuidPayload; the uuid and its encoding come from the base.
class IpInfoReq : public UuidPayload
{
public:
    IpInfoReq() : UuidPayload("IpInfoReq") {}
};

// Ids and lane counts are 16 bits here but travel as 32-bit integers. A cage does not check its id
// against others, so duplicates are possible in a unit.
class PhysicalCage
{
public:
    PhysicalCage() = default;
    PhysicalCage(uint16_t id, uint16_t nrOfLanes) : id_(id), nrOfLanes_(nrOfLanes) {}
    uint16_t getId() const { return id_; }
    void setId(uint16_t v) { id_ = v; }
    uint16_t getNrOfLanes() const { return nrOfLanes_; }
    void setNrOfLanes(uint16_t v) { nrOfLanes_ = v; }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    uint16_t id_ = 0;
    uint16_t nrOfLanes_ = 0;
};

// A named, ordered choice of lanes. The indexes are single bytes, so a lane above 255 cannot be
// listed.
class ChannelGroup
{
public:
    const std::string& getName() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::vector<uint8_t>& getIndexes() const { return indexes_; }
    void setIndexes(std::vector<uint8_t> v) { indexes_ = std::move(v); }
    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    std::string name_;
    std::vector<uint8_t> indexes_; // lane indexes, in order
};

class ProbeUnitInfo
{
public:
    ProbeUnitInfo() = default;
    ProbeUnitInfo(const ProbeUnitInfo& o);
    ProbeUnitInfo& operator=(const ProbeUnitInfo& o);
    // Moving passes the cage pointers on without copying the cages, so references to a cage stay
    // good but now belong to the new owner. The copy assignment in the .cpp relies on the move
    // assignment below.
    ProbeUnitInfo(ProbeUnitInfo&&) = default;
    ProbeUnitInfo& operator=(ProbeUnitInfo&&) = default;

    int64_t getMemory() const { return memory_; }
    void setMemory(int64_t v) { memory_ = v; }
    uint16_t getNrOfCaptureUnits() const { return nrOfCaptureUnits_; }
    void setNrOfCaptureUnits(uint16_t v) { nrOfCaptureUnits_ = v; }
    int64_t getMaxLineRate() const { return maxLineRate_; }
    void setMaxLineRate(int64_t v) { maxLineRate_ = v; }
    bool getFunctional() const { return functional_; }
    void SetFunctional(bool v) { functional_ = v; }
    const std::string& getStatusMessage() const { return statusMessage_; }
    void SetStatusMessage(std::string v) { statusMessage_ = std::move(v); }
    int32_t getTransceiverType() const { return transceiverType_; }
    void setTransceiverType(int32_t v) { transceiverType_ = v; }
    // Takes ownership. The pointer must not be null: copying, encoding and adding up the lanes all
    // dereference it unchecked.
    void AddPhysicalCage(std::unique_ptr<PhysicalCage> cage) { cages_.push_back(std::move(cage)); }
    size_t NrOfPhysicalCages() const { return cages_.size(); }
    // Throws std::out_of_range when i is not below NrOfPhysicalCages().
    const PhysicalCage& PhysicalCageAt(size_t i) const { return *cages_.at(i); }
    // Stores a copy, so later changes to the caller's group do not show here.
    void AddChannelGroup(const ChannelGroup& group) { channelGroups_.push_back(group); }
    // Throws std::out_of_range for an index outside the list.
    const ChannelGroup& ChannelGroupAt(size_t i) const { return channelGroups_.at(i); }
    size_t NrOfChannelGroups() const { return channelGroups_.size(); }
    uint32_t TotalNrOfLanes() const;

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    int64_t memory_ = 0; // MB
    uint16_t nrOfCaptureUnits_ = 0;
    int64_t maxLineRate_ = 0; // b/s
    // A unit counts as not functional until this is set or decoded; the status message is
    // independent of it and is not checked against it.
    bool functional_ = false;
    std::string statusMessage_;
    std::vector<std::unique_ptr<PhysicalCage>> cages_;
    int32_t transceiverType_ = 0;
    std::vector<ChannelGroup> channelGroups_;
};

class SystemInfo
{
public:
    SystemInfo() = default;
    SystemInfo(const SystemInfo& o);
    SystemInfo& operator=(const SystemInfo& o);
    SystemInfo(SystemInfo&&) = default;
    SystemInfo& operator=(SystemInfo&&) = default;

    // Takes ownership of the unit, which must not be null because encoding and copying dereference
    // it.
    void AddProbeUnitInfo(std::unique_ptr<ProbeUnitInfo> unit) { probeUnits_.push_back(std::move(unit)); }
    size_t NrOfProbeUnitInfos() const { return probeUnits_.size(); }
    // Throws std::out_of_range for an index outside the list.
    const ProbeUnitInfo& ProbeUnitInfoAt(size_t i) const { return *probeUnits_.at(i); }
    const std::string& getSerialNumber() const { return serialNumber_; }
    void setSerialNumber(std::string v) { serialNumber_ = std::move(v); }
    uint16_t GetFpgaRevision() const { return fpgaRevision_; }
    void setFpgaRevision(uint16_t v) { fpgaRevision_ = v; }
    // Returns the raw number with both flag bits still in it: 0x8003 is returned whole, not as 3.
    uint16_t GetFpgaBuild() const { return fpgaBuild_; }
    void setFpgaBuild(uint16_t v) { fpgaBuild_ = v; }
    // 0x4000 is 1 shifted left by 14. A build of 0x4005 has this flag set and the one for bit 15
    // clear.
    bool FpgaBuildBit14() const { return (fpgaBuild_ & 0x4000) != 0; }
    bool FpgaBuildBit15() const { return (fpgaBuild_ & 0x8000) != 0; }

    void Encode(BsonWriter& parent) const;
    void Decode(BsonDoc doc);

private:
    std::vector<std::unique_ptr<ProbeUnitInfo>> probeUnits_;
    std::string serialNumber_;
    uint16_t fpgaRevision_ = 0;
    uint16_t fpgaBuild_ = 0; // bits 14 and 15 are flags
};

class IpInfo
{
public:
    const std::string& getIpUuid() const { return ipUuid_; }
    // Stores the text unchecked and unconverted; only Decode runs it through UuidFromHex.
    void setIpUuid(std::string v) { ipUuid_ = std::move(v); }
    uint16_t GetEcoId() const { return ecoId_; }
    void setEcoId(uint16_t v) { ecoId_ = v; }

    void Encode(BsonWriter& parent) const;
    // Host side: turns the probe's 32 hexadecimal digits into uuid form.
    void Decode(BsonDoc doc);
    // The uuid form of 32 hexadecimal digits, byte pairs in reverse order
    // (ffeeddcc-bbaa-9988-7766-554433221100 for 00112233...eeff); the empty
    // text for anything that is not exactly 32 hexadecimal digits.
    static std::string UuidFromHex(const std::string& hex);

private:
    std::string ipUuid_;
    uint16_t ecoId_ = 0;
};
