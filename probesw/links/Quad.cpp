#include "probesw/links/Quad.h"

#include "probesw/core/RegBlock.h"

#include <algorithm>

Quad::Quad(RegBlock& regs, const IpRegBlock& drp, const QuadCfg& cfg, uint32_t clockRef)
    : index_(cfg.quadIndex), regs_(regs), transceiverType_(cfg.transceiverType)
{
    const uint8_t count = std::min(cfg.channelCount, kMaxChannels);
    for (uint8_t i = 0; i < count; ++i)
        channels_.push_back(
            std::make_unique<XcvrChannel>(regs, drp, static_cast<uint8_t>(index_ * 4 + i), clockRef));
}

void Quad::SetUnitIndex(uint8_t unit)
{
    for (auto& ch : channels_)
        ch->SetUnitIndex(unit);
}

void Quad::SetDrpAccess(bool on)
{
    regs_.Write(0x1E, on ? 0x10 : 0, 0x10);
}
