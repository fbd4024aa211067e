#pragma once

#include "kcom/IbertPayloads.h"
#include "probesw/core/EventQueue.h"
#include "probesw/core/VelResVStd.h"
#include "probesw/links/CaptureIpAccess.h"
#include "probesw/links/CaptureQHandler.h"
#include "probesw/links/ChannelSequencer.h"
#include "probesw/links/IpRomInfo.h"
#include "probesw/links/LinkCaptureInfo.h"
#include "probesw/links/XcvrChannelGroup.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CaptureFifoTable;
class IpHwAccess;
class MemWriteCtl;
class RegBlock;
class StatusMsgSender;
class Unit;
class XcvrChannel;
struct CaptureFifo;
struct LinkConfig;

// One transceiver link between the probe and the capture IP of the target
// design, owned by the link manager. The manager gives it the candidate
// channel groups the unit has programmed and starts it; from then on the
// link drives itself, one step per main-loop cycle:
//   9 created  1/2 choose the candidate whose cables are all plugged (2:
//   waiting for cables)  3 synchronise the channels and drop those that do
//   not come up  4 all aligned: compare the IP identities  5 synchronisation
//   test with its bit-error result  6 IP ROM and ECO id  7 synchronised and
//   enabled  8 disabled after a failure.
// Cable events of its channels and the platform's channel and link-handler
// events restart it at state 1. Everything it reports goes to the server at
// once with the link id as uuid, or in the result it returns. It works the
// unit area of its register window (0x2F group select) and reaches the
// hardware through its channels, its channel sequencer and the capture IP
// access. Probe-software thread only.
class Link
{
public:
    static constexpr int32_t kStateSetup = 1;
    static constexpr int32_t kStateWaitCables = 2;
    static constexpr int32_t kStateSynchronising = 3;
    static constexpr int32_t kStateAligned = 4;
    static constexpr int32_t kStateBerTest = 5;
    static constexpr int32_t kStateIpCheck = 6;
    static constexpr int32_t kStateEnabled = 7;
    static constexpr int32_t kStateDisabled = 8;
    static constexpr int32_t kStateCreated = 9;
    static constexpr uint8_t kNone = 255;
    static constexpr uint8_t kMaxBerFailures = 3;
    // Time-out the link passes to every channel's synchronisation test.
    static constexpr uint16_t kSyncTestTimeout = 200;

    Link(const LinkConfig& config, IpHwAccess& ipAccess, RegBlock& regs);
    // Releases the FIFO slots and the channels still lent to the link, and
    // restarts its link handler when it holds one.
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // --- life cycle (link manager) ---
    // The group's channels become the link's and report cable changes to it.
    void TakeChannelGroup(const XcvrChannelGroup& group);
    void SetFifoTable(CaptureFifoTable& table) { fifoTable_ = &table; }
    void SetMemWriteCtl(MemWriteCtl& ctl) { memWriteCtl_ = &ctl; }
    // Restarts the handler's sequencer unless h is kNone.
    void SetHandlerIndex(uint8_t h);
    void Start() { state_ = kStateSetup; }

    // --- per cycle (link manager) ---
    VelResStd HandleEvents();
    // Always empty: a step sends what it has to report.
    VelResStd Step();
    bool EventsEmpty() const { return eventQueue_.Empty(); }
    EventQueue& Events() { return eventQueue_; }

    // --- queries ---
    uint32_t GetId() const { return linkId_; }
    uint8_t getUnitIndex() const { return unitIndex_; }
    int32_t getState() const { return state_; }
    bool IsEnabled() const { return state_ == kStateEnabled; }
    // 1 diagnostic (at construction), 0 normal.
    int32_t getOperatingMode() const { return operatingMode_; }
    void setOperatingMode(int32_t mode) { operatingMode_ = mode; }
    // The code of the channel that carries the IP's register accesses;
    // kNone until synchronisation found it.
    uint8_t getIpAccessChannel() const { return ipAccessChannel_; }
    uint8_t BerFailures() const { return berFailures_; }
    std::size_t CandidateCount() const { return candidates_.size(); }
    const XcvrChannelGroup& Candidate(std::size_t index) const { return candidates_.at(index); }
    const XcvrChannelGroup& ActiveGroup() const { return activeGroup_; }
    uint8_t ActiveIndex() const { return activeIndex_; }
    uint8_t GetHandlerIndex() const { return sequencer_.getIndex(); }
    ChannelSequencer& Sequencer() { return sequencer_; }
    // The channel of the active group with that code, or none.
    XcvrChannel* FindChannel(uint8_t code) const;
    const std::vector<uint8_t>& LaneOrder() const { return laneOrder_; }
    const LinkCaptureInfo& GetCaptureInfo() const { return captureInfo_; }
    CaptureQHandler& GetCaptureQHandler() { return captureQHandler_; }
    uint8_t RecoveryFlag() const { return recoveryFlag_; }
    void SetRecoveryFlag(uint8_t flag) { recoveryFlag_ = flag; }
    // The IP identification ROM, read when the link comes up.
    const IpRomInfo& GetIpRom() const { return ipRom_; }
    bool IsIpRomAvailable() const { return ipRom_.IsAvailable(); }
    const std::string& getIpUuid() const { return ipRom_.GetRecord().ipUuid; }
    uint16_t getEcoId() const { return ipRom_.GetEcoId(); }

    // --- operations of the link manager and the capture side ---
    // Chooses the first candidate whose cables are all plugged.
    VelResStd SelectGroup();
    void StopChannels();
    void RestartSync();
    // Before a capture starts: acknowledges the RX events and sequencer error
    // unless a capture is active (0xF0010014, nothing cleared).
    VelResStd ClearPendingErrors();
    void ClearChannelErrors();

    // --- capture FIFOs ---
    // Cuts the link's memory segment of the unit into one FIFO slot per
    // configuration, after releasing the slots it holds.
    VelResStd AllocateFifoConfigs(const std::vector<MemorySegment>& configs, const Unit& unit);
    VelResVStd<CaptureFifo*> GetCaptureFifo(uint32_t configId);
    void ReleaseFifoSlots();
    const std::map<uint32_t, uint32_t>& FifoMap() const { return fifoMap_; }

    // --- IBERT, on the channels of the active group ---
    // An entry's chId is the channel's index in the active group.
    VelResStd ConfigureIbert(const KComOwnedList<IbertConfig>& configs);
    VelResStd StopIbert();
    VelResVStd<IbertState> GetIbertState();

private:
    VelResStd CheckSetup();
    void StartChannelSync();
    VelResStd TrimChannels();
    void StopChannelSync();
    VelResStd CheckAligned();
    VelResStd CompareIpUuids();
    void StartSynchronisation();
    VelResStd CheckBer();
    void ProgramSequencer();
    VelResStd CheckIp();
    VelResStd HandleCableEvent();
    void WriteGroupSelect();
    void ReleaseChannels();
    void SelectUnitArea();
    bool Loopback() const { return txRate_ == rxRate_; }
    std::string IdText() const { return "LinkId=" + std::to_string(linkId_); }
    // Sends the messages at once with the link id as uuid.
    void SendNow(const VelResStd& msgs);
    void SendNow(uint32_t code, const std::string& text);

    uint32_t linkId_;
    uint8_t unitIndex_;
    uint32_t txRate_;
    uint32_t rxRate_;
    uint8_t channelCount_;
    int32_t state_ = kStateCreated;
    int32_t operatingMode_ = 1;
    uint8_t berFailures_ = 0;
    uint8_t ipAccessChannel_ = kNone;
    std::vector<XcvrChannelGroup> candidates_;
    uint8_t activeIndex_ = kNone;
    XcvrChannelGroup activeGroup_;
    std::vector<uint8_t> laneOrder_; // group positions, as the sequencer takes them
    std::vector<uint8_t> laneCodes_; // the same lanes' channel codes, as events name them
    EventQueue eventQueue_;          // cable events of the link's channels
    std::map<uint32_t, uint32_t> fifoMap_;
    CaptureFifoTable* fifoTable_ = nullptr;
    MemWriteCtl* memWriteCtl_ = nullptr;
    LinkCaptureInfo captureInfo_;
    uint8_t recoveryFlag_ = 0;
    IpRomInfo ipRom_;
    StatusMsgSender* sender_;
    RegBlock& regs_;
    ChannelSequencer sequencer_;
    CaptureQHandler captureQHandler_;
    CaptureIpAccess ipRegAccess_;
};
