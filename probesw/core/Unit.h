#pragma once

#include "probesw/core/Cage.h"
#include "probesw/core/ClockMonitor.h"
#include "probesw/core/Ddr4Check.h"
#include "probesw/core/IdRomRecords.h"
#include "probesw/links/CaptureFifoCtl.h"
#include "probesw/links/CaptureFifoTable.h"
#include "probesw/links/LinkHandlerPool.h"
#include "probesw/links/MemWriteCtl.h"
#include "probesw/links/Quad.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class IpRegBlock;
class RateMatch;
class RegBlock;
class StatusMsgSender;
class XcvrChannel;
struct LinkConfig;

// A region of unit memory given to a link, in MiB.
struct UnitSegment
{
    uint32_t start = 0;
    uint32_t size = 0;
};

using UnitSegmentMap = std::map<uint32_t, UnitSegment>;

// One probe unit, built from its identification-ROM record: its quads with
// their channels, the cages and channel groups the platform adds, its memory
// segments, capture-FIFO table and controllers, link-handler pool and clock
// monitor. Its registers are its probe-unit area (n << 10 | 0x100) and its
// memory area (n << 10 | 0x300). A channel code c names lane c & 3 of the quad
// at position (c >> 2) & 3 of the quad list.
class Unit
{
public:
    Unit(RegBlock& regs, IpRegBlock& drp, const UnitCfg& cfg, uint32_t refKHz);
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // Points the DRP port and every channel at this unit; the unit is then
    // functional.
    void Initialise();
    // Frees every link handler and restarts every channel sequencer.
    void ResetLinkHandlers();
    // Null, with the code (QuadIndexNotFound no such quad, QuadChannelNotFound no such lane)
    // in code and sent at once, when the unit has no such channel.
    XcvrChannel* GetChannel(uint8_t code, uint32_t& outCode);
    // Appends the channels of the quad at quadPosition that are lent to a link.
    void CollectChannelsInUse(std::vector<XcvrChannel*>& list, uint8_t quadPosition);
    // Programs a link's channels for the configuration's rates and register
    // lists: per quad its QPLL (unless it runs already) with DRP access on,
    // then each channel, then the TX user clocks. A failure leaves every
    // channel of the list and the last quad's QPLL unconfigured. Nothing is
    // done for an empty list (the link manager never passes one).
    VelResStd SetupLinkChannels(const LinkConfig& config, const std::vector<XcvrChannel*>& channels);
    // Whether the quad at quadPosition can serve the rates: by a line rate of
    // its running QPLL (exact, or within the QPLL's ppm tolerance), or, while
    // it runs none, by new QPLL parameters. Fills the four rate flags.
    VelResVStd<bool> CheckQuadRate(uint8_t quadPosition, const LinkConfig& config, RateMatch& match);
    // Marks the QPLL of every quad without a lent channel unconfigured.
    void ReleaseIdleQplls();
    // Runs the DDR4 calibration check as far as it goes at nowMs (see
    // Ddr4Check); true once it finished, with its outcome in result. A failed
    // check leaves the unit not functional.
    bool CheckDdr4(uint64_t nowMs, VelResStd& result);

    std::size_t GroupCount() const { return groups_.size(); }
    const GroupCfg& GetGroup(std::size_t index) const { return groups_.at(index); }
    std::size_t GroupChannelCount(std::size_t index) const { return groups_.at(index).channelCodes.size(); }
    void AddGroup(const GroupCfg& group) { groups_.push_back(group); }

    std::size_t CageCount() const { return cages_.size(); }
    Cage& GetCage(std::size_t index) { return *cages_.at(index); }
    void AddCage(std::unique_ptr<Cage> cage) { cages_.push_back(std::move(cage)); }

    // The channels of all quads, modulo 256.
    uint8_t ChannelCount() const;
    std::size_t QuadCount() const { return quads_.size(); }
    Quad& GetQuad(std::size_t position) { return *quads_.at(position); }

    void SetMemorySegments(std::unique_ptr<UnitSegmentMap> segments) { segments_ = std::move(segments); }
    void ClearMemorySegments() { segments_.reset(); }
    // Null when the unit has no such segment (or no segments at all).
    const UnitSegment* FindMemorySegment(uint32_t uuid) const;

    uint32_t getUuid() const { return uuid_; }
    void setUuid(uint32_t uuid) { uuid_ = uuid; }
    uint8_t getUnitIndex() const { return unitIndex_; }
    uint8_t getMemorySize() const { return memorySize_; }
    uint32_t getMemoryBase() const { return memoryBase_; }
    uint32_t getMaxLineRate() const { return maxLineRate_; }
    bool IsFunctional() const { return functional_; }
    void setFunctional(bool functional) { functional_ = functional; }
    std::string getStatusText() const { return statusText_; }
    void setStatusText(const std::string& text) { statusText_ = text; }

    CaptureFifoTable& getFifoTable() { return fifoTable_; }
    MemWriteCtl& getMemWriteCtl() { return memWriteCtl_; }
    CaptureFifoCtl& getFifoCtl() { return fifoCtl_; }
    uint16_t getFifoCtlParam() const { return fifoCtlParam_; }
    LinkHandlerPool& getLinkHandlers() { return handlers_; }
    ClockMonitor& getClockMonitor() { return clockMonitor_; }

private:
    RegBlock& regs_;
    IpRegBlock& drp_;
    ClockMonitor clockMonitor_;
    StatusMsgSender* sender_;
    uint32_t uuid_ = 0;
    uint8_t unitIndex_;
    uint8_t memorySize_;    // GiB
    uint16_t fifoCtlParam_; // handed to the capture FIFO controller
    uint32_t memoryBase_;   // bytes
    uint32_t maxLineRate_;  // 10 b/s units
    std::vector<std::unique_ptr<Quad>> quads_;
    std::vector<std::unique_ptr<Cage>> cages_;
    std::unique_ptr<UnitSegmentMap> segments_;
    CaptureFifoTable fifoTable_;
    MemWriteCtl memWriteCtl_;
    CaptureFifoCtl fifoCtl_;
    LinkHandlerPool handlers_;
    std::vector<GroupCfg> groups_;
    std::unique_ptr<Ddr4Check> ddr4_;
    bool functional_ = false;
    std::string statusText_ = "Unit not initialised.";
};
