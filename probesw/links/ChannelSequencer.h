#pragma once

#include <cstdint>
#include <vector>

class RegBlock;

// The FPGA block that merges the lanes of one link into its data stream (a
// link handler), in the unit area:
//   0x2A  command: bits 6-7 data selector, bits 2-5 sequencer index, bit 1
//         write 0x2B into the selected field, bit 0 restart
//   0x2B  data: selector 1 lane mask, 2 lane order (low 16 bits), 3 control
//         word (bit 0 enable, bits 1-7 word count, bits 8-9 lane words)
//   0x2D  status, one bit per sequencer
class ChannelSequencer
{
public:
    explicit ChannelSequencer(RegBlock& regs) : regs_(regs) {}

    void WriteField(uint8_t selector);
    void Restart();
    // Writes control word, lane order and lane mask; leaves it disabled.
    void Apply();
    void SetEnable(uint32_t value);
    // Read in the area selected at the time; the caller tests bit index.
    uint16_t ReadStatus();
    void SetLaneMask(const std::vector<uint8_t>& lanes);
    void SetLaneOrder(const std::vector<uint8_t>& lanes, uint8_t laneCount);

    void setUnitIndex(uint8_t unit) { unitIndex_ = unit; }
    void setIndex(uint8_t index) { index_ = index; }
    uint8_t getIndex() const { return index_; }
    void setWordCount(uint8_t count) { wordCount_ = count; }
    void setLaneWords(uint8_t words) { laneWords_ = words; }
    uint16_t getLaneMask() const { return laneMask_; }
    uint64_t getLaneOrder() const { return laneOrder_; }

private:
    void SelectUnit();

    uint8_t unitIndex_ = 0;
    uint8_t index_ = 255;
    uint32_t enable_ = 1;
    uint8_t wordCount_ = 0;
    uint8_t laneWords_ = 0;
    uint16_t laneMask_ = 0;
    uint64_t laneOrder_ = 0;
    RegBlock& regs_;
};
