#include "probesw/links/XcvrChannel.h"

#include "probesw/core/EventQueue.h"

XcvrChannel::XcvrChannel(const RegBlock& regs, const IpRegBlock& drp, uint8_t code, uint32_t clockRef)
    : regs_(regs), drp_(drp), code_(code), clockRef_(clockRef)
{
}

void XcvrChannel::SetUnitIndex(uint8_t unit)
{
    unitIndex_ = unit;
    drp_.SetSelectors(unit, GetQuadIndex(), static_cast<uint8_t>(GetLane() + 1));
    regs_.SelectArea(RegBlock::kUnitArea, unit);
}

void XcvrChannel::Select()
{
    regs_.Write(0x1D, static_cast<uint16_t>(((groupPos_ & 0xF) << 4) | (code_ & 0xF)), 0x00FF);
}

void XcvrChannel::SetEnable(bool on)
{
    regs_.Write(0x22, on ? 1 : 0, 0x1);
}

void XcvrChannel::SetInUse(bool inUse, EventQueue* linkEvents)
{
    inUse_ = inUse;
    eventQueue_ = inUse ? linkEvents : nullptr;
}

void XcvrChannel::SetSyncActive(bool active)
{
    syncActive_ = active;
    lastSyncStatus_ = 255;
}

void XcvrChannel::ResetSyncState()
{
    lastSyncStatus_ = 255;
    syncActive_ = false;
    alignedStable_ = false;
    fullDuplex_ = false;
    mappingIndex_ = 255;
}

void XcvrChannel::Release()
{
    ResetSyncState();
    configured_ = false;
    inUse_ = false;
    eventQueue_ = nullptr;
    groupPos_ = 255;
}

void XcvrChannel::SetCablePlugged(bool plugged)
{
    if (cablePlugged_ && !plugged) {
        syncActive_ = false;
        lastSyncStatus_ = 255;
        alignedStable_ = false;
    }
    if (eventQueue_)
        eventQueue_->Push(Event{1, 0, 0, 0});
    cablePlugged_ = plugged;
}
