/*
 * Programs the block that merges a link's lanes by writing its fields indirectly: a value goes to
 * the data register, then a command names the field and the sequencer. Program derives mask, order
 * and word counts from the lanes and hands them to Apply, which leaves the sequencer disabled
 * until SetEnable or Restart enables it. Unit and sequencer index must be set beforehand, because
 * every command and area selection uses them.
 */
#include "probesw/links/ChannelSequencer.h"

#include "probesw/core/RegBlock.h"
#include "probesw/links/XcvrChannelGroup.h"

namespace {

constexpr uint16_t kCommand = 0x2A;
constexpr uint16_t kData = 0x2B;
constexpr uint16_t kStatus = 0x2D;

} // namespace

void ChannelSequencer::SelectUnitArea()
{
    regs_.SelectArea(RegBlock::kUnitArea, unitIndex_);
}

// The unit area must already be selected. Data goes first because the command makes the block take
// it over: selector 3 on sequencer 2 sends 0xC0 + 0x08 + 0x02 = 0xCA.
void ChannelSequencer::WriteField(uint8_t selector)
{
    switch (selector) {
    case kLaneMask:
        regs_.Write(kData, laneMask_, 0xFFFF);
        break;
    case kLaneOrder:
        regs_.Write(kData, static_cast<uint16_t>(laneOrder_ & 0xFFFF), 0xFFFF);
        break;
    case kControl:
        regs_.Write(
            kData,
            static_cast<uint16_t>((enable_ & 1) | ((wordCount_ & 0x7F) << 1) | ((laneWords_ & 3) << 8)),
            0x03FF);
        break;
    default:
        break;
    }
    regs_.Write(kCommand, static_cast<uint16_t>(((selector & 3) << 6) | ((index_ & 0xF) << 2) | 0x2), 0xFFFF);
}

void ChannelSequencer::Restart()
{
    // SelectUnitArea moves the register window, so the caller's base is saved here and put back at
    // the end.
    regs_.SaveBase();
    SelectUnitArea();
    regs_.Write(kCommand, static_cast<uint16_t>(((index_ & 0xF) << 2) | 0x1), 0xFFFF);
    enable_ = 1;
    WriteField(kControl);
    laneMask_ = 0;
    laneOrder_ = 0;
    regs_.RestoreBase();
}

void ChannelSequencer::Apply()
{
    SelectUnitArea();
    enable_ = 1;
    WriteField(kControl);
    WriteField(kLaneOrder);
    WriteField(kLaneMask);
    enable_ = 0;
    WriteField(kControl);
}

void ChannelSequencer::SetEnable(uint32_t value)
{
    enable_ = value;
    SelectUnitArea();
    WriteField(kControl);
}

uint16_t ChannelSequencer::ReadStatus()
{
    return regs_.Read(kStatus);
}

void ChannelSequencer::SetLaneMask(const std::vector<uint8_t>& lanes)
{
    uint32_t mask = 0;
    // Bits are added, not ORed, so the lanes must be distinct: {0, 2} gives 5, but {1, 1} would
    // give 4.
    for (uint8_t n : lanes)
        mask += 1u << (n & 0x1F);
    laneMask_ = static_cast<uint16_t>(mask);
}

void ChannelSequencer::SetLaneOrder(const std::vector<uint8_t>& lanes, uint8_t laneCount)
{
    // Counts the bits of the highest position. Four lanes need 2 bits each, so {2, 0, 1, 3} packs
    // to 2 + 0 + 16 + 192 = 0xD2. A shift of 64 or more would be undefined, hence the check below.
    unsigned bits = 0;
    for (unsigned v = (laneCount - 1u) & 0x7F; v != 0; v >>= 1)
        ++bits;
    uint64_t order = 0;
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        const std::size_t shift = i * bits;
        if (shift < 64)
            order += uint64_t(lanes[i]) << shift;
    }
    laneOrder_ = order;
}

void ChannelSequencer::Program(const std::vector<uint8_t>& laneOrder, const XcvrChannelGroup& activeCandidate,
                               uint32_t laneInfo)
{
    SetLaneMask(laneOrder);
    // The positions in laneOrder are positions in the candidate in use, so
    // its size, not another candidate's, fixes the packing.
    SetLaneOrder(laneOrder, static_cast<uint8_t>(activeCandidate.Size()));
    // Counts 32-bit words, so laneInfo must be at least 32. Four lanes of 64 bits give 2 words
    // each, stored as laneWords_ 1, and a wordCount_ of 8; the enabled control word is then 0x111.
    const uint32_t words = laneInfo >> 5;
    laneWords_ = static_cast<uint8_t>(words - 1);
    wordCount_ = static_cast<uint8_t>(laneOrder.size() * words);
    Apply();
}
