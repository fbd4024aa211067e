#include "probesw/links/ChannelSequencer.h"

#include "probesw/core/RegBlock.h"

void ChannelSequencer::SelectUnit()
{
    regs_.SelectArea(RegBlock::kUnitArea, unitIndex_);
}

void ChannelSequencer::WriteField(uint8_t selector)
{
    uint16_t value = 0;
    uint16_t mask = 0xFFFF;
    switch (selector) {
    case 1:
        value = laneMask_;
        break;
    case 2:
        value = static_cast<uint16_t>(laneOrder_ & 0xFFFF);
        break;
    case 3:
        value = static_cast<uint16_t>((enable_ & 1) | ((wordCount_ & 0x7F) << 1) | ((laneWords_ & 3) << 8));
        mask = 0x03FF;
        break;
    default:
        return;
    }
    regs_.Write(0x2B, value, mask);
    regs_.Write(0x2A, static_cast<uint16_t>(selector << 6 | (index_ & 0xF) << 2 | 0x2), 0xFFFF);
}

void ChannelSequencer::Restart()
{
    SelectUnit();
    regs_.Write(0x2A, static_cast<uint16_t>((index_ & 0xF) << 2 | 0x1), 0xFFFF);
    enable_ = 1;
    SelectUnit();
    WriteField(3);
    laneMask_ = 0;
    laneOrder_ = 0;
}

void ChannelSequencer::Apply()
{
    SelectUnit();
    enable_ = 1;
    WriteField(3);
    WriteField(2);
    WriteField(1);
    enable_ = 0;
    WriteField(3);
}

void ChannelSequencer::SetEnable(uint32_t value)
{
    enable_ = value;
    SelectUnit();
    WriteField(3);
}

uint16_t ChannelSequencer::ReadStatus()
{
    return regs_.Read(0x2D);
}

void ChannelSequencer::SetLaneMask(const std::vector<uint8_t>& lanes)
{
    uint32_t mask = 0;
    for (uint8_t n : lanes)
        mask += 1u << (n & 0x1F);
    laneMask_ = static_cast<uint16_t>(mask);
}

void ChannelSequencer::SetLaneOrder(const std::vector<uint8_t>& lanes, uint8_t laneCount)
{
    unsigned v = static_cast<unsigned>(laneCount - 1) & 0x7F;
    unsigned bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    uint64_t order = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const unsigned shift = static_cast<unsigned>(i * bits);
        if (shift < 64)
            order += uint64_t(lanes[i]) << shift;
    }
    laneOrder_ = order;
}
