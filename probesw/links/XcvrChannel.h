#pragma once

#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <memory>
#include <string>

class EventQueue;
class IbertChannelStats;
class IbertConfig;
class PrbsCtl;
struct LinkConfig;

// One transceiver channel of a quad. It lives with its quad and is lent to
// one link at a time. Its registers are 16-bit registers of the unit area
// that act on the channel last written to the select register 0x1D; the
// operations that do not select the channel themselves say so. Rates are in
// 10 b/s. Runs on the probe-software thread only.
class XcvrChannel
{
public:
    // code = quad position x 4 + lane; clockRef is the clock monitor's
    // reference frequency in kHz.
    XcvrChannel(const RegBlock& regs, const IpRegBlock& drp, uint8_t code, uint32_t clockRef);
    ~XcvrChannel();
    XcvrChannel(const XcvrChannel&) = delete;
    XcvrChannel& operator=(const XcvrChannel&) = delete;

    // Points the register window at the unit's area and the DRP port at
    // (unit, quad, lane + 1).
    void SetUnitIndex(uint8_t unit);
    void Select();
    // Acts on the channel selected last.
    void SetEnable(bool on);

    uint8_t GetCode() const { return code_; }
    uint8_t GetQuadIndex() const { return (code_ >> 2) & 3; }
    uint8_t GetLane() const { return code_ & 3; }
    uint8_t GetUnitIndex() const { return unitIndex_; }
    uint8_t GetGroupPos() const { return groupPos_; }
    void SetGroupPos(uint8_t pos) { groupPos_ = pos; }
    uint32_t GetRxRate() const { return rxRate_; }
    uint32_t GetTxRate() const { return txRate_; }
    uint8_t GetRxUserWidth() const { return rxUserWidth_; }
    uint8_t GetTxUserWidth() const { return txUserWidth_; }
    uint8_t GetMappingIndex() const { return mappingIndex_; }
    bool IsFullDuplex() const { return fullDuplex_; }
    bool IsCablePlugged() const { return cablePlugged_; }
    bool IsSyncActive() const { return syncActive_; }
    bool IsAlignedStable() const { return alignedStable_; }
    bool IsConfigured() const { return configured_; }
    void SetConfigured(bool configured) { configured_ = configured; }
    bool IsInUse() const { return inUse_; }
    // Lent to the link whose event queue that is.
    bool IsLentTo(const EventQueue* linkEvents) const { return inUse_ && eventQueue_ == linkEvents; }
    uint32_t GetClockRef() const { return clockRef_; }

    // Lent to a link, whose event queue then receives the cable reports, or
    // given back.
    void SetInUse(bool inUse, EventQueue* linkEvents);
    void SetSyncActive(bool active);
    void ResetSyncState();
    // As ResetSyncState, and no longer configured, lent or in a group.
    void Release();
    // Called by the channel's cage with the cable presence. While the channel
    // is lent to a link, every report also queues a cable event (kind 1).
    void SetCablePlugged(bool plugged);

    // Configures the channel for the link's rates, equalisation and channel
    // register list; both directions are held in reset meanwhile.
    void Configure(const LinkConfig& config);
    // Acts on the channel selected last.
    void StartSync(uint16_t timeout, bool flag);
    VelResStd StartSyncMonitor(bool loopback, bool resetCount);
    // Value: the channel reached a failure state and the link must restart
    // its synchronisation.
    VelResVStd<bool> SyncMonitorStep();
    void StopSync();
    // Acts on the channel selected last; returns the done bit.
    bool ReadBerErrors(uint32_t& count);

    // User-clock checks (100 ppm) of each direction on its own clock-monitor
    // clock: TX on TxUsrClkIndex, RX on RxUsrClkIndex. A TX clock out of
    // tolerance leaves the channel unconfigured.
    VelResStd CheckTxUsrClk();
    VelResStd CheckRxUsrClk();
    // 2 x (5 x quad + lane) + 2 and + 3 in the unit's probe-unit area.
    uint8_t TxUsrClkIndex() const { return static_cast<uint8_t>(2 * (5 * GetQuadIndex() + GetLane()) + 2); }
    uint8_t RxUsrClkIndex() const { return static_cast<uint8_t>(2 * (5 * GetQuadIndex() + GetLane()) + 3); }

    // Acts on the channel selected last.
    VelResStd ReportPhysicalStatus();
    VelResStd ReadIpUuid(uint16_t words[8]);
    VelResStd ReportIpUuid();

    // Acts on the channel selected last. Waits a bounded time for the
    // receiver to initialise again.
    VelResStd ResetRx();
    uint16_t ReadRxEvents();
    void AckRxEvents();

    VelResStd ConfigureIbert(const IbertConfig& settings);
    std::unique_ptr<IbertChannelStats> GetIbertStats();
    void StopIbert();
    const PrbsCtl& Prbs() const { return *prbs_; }
    // Acts on the channel selected last, like the PRBS operations above.
    PrbsCtl& Prbs() { return *prbs_; }

    // Code of the smallest TX swing step whose upper bound (mV) reaches the
    // value; values compare unsigned, so a negative one gives the largest.
    static uint8_t TxSwingCode(int32_t millivolts);
    // Internal and user data widths (bits) for a line rate.
    static void DataWidths(uint32_t rate, uint8_t& internalWidth, uint8_t& userWidth);

    // Reads of the status register while waiting for RX initialisation, 1 ms
    // apart.
    static constexpr int kRxInitPolls = 100;

private:
    std::string Tag() const;
    void PulseDrpReset();
    VelResStd CheckUsrClk(bool tx);

    RegBlock regs_;
    std::unique_ptr<PrbsCtl> prbs_;
    IpRegBlock drp_;
    uint8_t code_;
    uint8_t unitIndex_ = 255;
    uint8_t groupPos_ = 255;
    uint32_t clockRef_;
    uint32_t rxRate_ = 0;
    uint8_t rxIntWidth_ = 64;
    uint8_t rxUserWidth_ = 128;
    uint32_t txRate_ = 0;
    uint8_t txIntWidth_ = 64;
    uint8_t txUserWidth_ = 128;
    uint32_t lastSyncStatus_ = 255;
    bool cablePlugged_ = false;
    bool configured_ = false;
    bool syncActive_ = false;
    uint8_t syncLogCount_ = 0;
    bool inUse_ = false;
    EventQueue* eventQueue_ = nullptr; // the link's, while in use
    bool alignedStable_ = false;
    bool fullDuplex_ = false;
    uint8_t mappingIndex_ = 255;
};
