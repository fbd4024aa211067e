#pragma once

#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"

#include <cstdint>

class EventQueue;

// One transceiver channel of a quad: created with its quad, lent to one link
// at a time. Its registers are those of the unit area that act on the channel
// last written to the select register 0x1D (bits 4-7 group position, bits 0-3
// code); its DRP port reaches the channel's own reconfiguration registers
// (selectors unit, quad, lane + 1). Rates are in 10 b/s units, widths in bits.
class XcvrChannel
{
public:
    XcvrChannel(const RegBlock& regs, const IpRegBlock& drp, uint8_t code, uint32_t clockRef);

    // Points the register window at the unit's area and the DRP port at the
    // channel.
    void SetUnitIndex(uint8_t unit);
    void Select();
    void SetEnable(bool on);

    // Lent to a link (cable changes then go to the link's event queue) or
    // given back.
    void SetInUse(bool inUse, EventQueue* linkEvents);
    void SetSyncActive(bool active);
    void ResetSyncState();
    void Release();
    // Called by the channel's cage with the cable presence. While the channel
    // is lent to a link, every report also queues a cable event (kind 1) for
    // the link.
    void SetCablePlugged(bool plugged);

    uint8_t GetCode() const { return code_; }
    uint8_t GetQuadIndex() const { return (code_ >> 2) & 3; }
    uint8_t GetLane() const { return code_ & 3; }
    uint8_t GetUnitIndex() const { return unitIndex_; }
    uint8_t GetGroupPos() const { return groupPos_; }
    void SetGroupPos(uint8_t pos) { groupPos_ = pos; }
    uint32_t GetClockRef() const { return clockRef_; }
    uint32_t GetRxRate() const { return rxRate_; }
    uint8_t GetRxUserWidth() const { return rxUserWidth_; }
    uint8_t GetMappingIndex() const { return mappingIndex_; }
    bool IsFullDuplex() const { return fullDuplex_; }
    bool IsCablePlugged() const { return cablePlugged_; }
    bool IsSyncActive() const { return syncActive_; }
    bool IsAlignedStable() const { return alignedStable_; }
    bool IsInUse() const { return inUse_; }
    bool IsConfigured() const { return configured_; }
    void SetConfigured(bool configured) { configured_ = configured; }

private:
    RegBlock regs_;
    IpRegBlock drp_;
    uint8_t code_;
    uint8_t unitIndex_ = 255;
    uint8_t groupPos_ = 255;
    uint32_t clockRef_; // kHz of the clock monitor's reference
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
