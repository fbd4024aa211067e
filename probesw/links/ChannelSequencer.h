#pragma once

#include <cstdint>
#include <vector>

class RegBlock;
class XcvrChannelGroup;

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
    enum Field : uint8_t
    {
        kLaneMask = 1,
        kLaneOrder = 2,
        kControl = 3
    };

    explicit ChannelSequencer(RegBlock& regs) : regs_(regs) {}

    void WriteField(uint8_t selector);
    // Restarts the sequencer and writes its control word enabled; the lane
    // fields are cleared here, not written. The window's base is kept.
    void Restart();
    // Writes control word, lane order and lane mask enabled, then leaves the
    // sequencer disabled.
    void Apply();
    void SetEnable(uint32_t value);
    // One bit per sequencer index; read without selecting an area.
    uint16_t ReadStatus();

    void SetLaneMask(const std::vector<uint8_t>& lanes);
    // Packs the lanes in order, each in as many bits as laneCount - 1 needs.
    void SetLaneOrder(const std::vector<uint8_t>& lanes, uint8_t laneCount);
    // Programs a link's lanes: mask and order of laneOrder (group positions
    // sorted by RX mapping), packed for the lane count of the candidate group
    // the link has in use, words per lane from laneInfo (the user width in
    // bits), then Apply.
    void Program(const std::vector<uint8_t>& laneOrder, const XcvrChannelGroup& activeCandidate,
                 uint32_t laneInfo);

    uint8_t getUnitIndex() const { return unitIndex_; }
    void setUnitIndex(uint8_t unit) { unitIndex_ = unit; }
    uint8_t getIndex() const { return index_; }
    void setIndex(uint8_t index) { index_ = index; }
    uint32_t getEnable() const { return enable_; }
    uint8_t getWordCount() const { return wordCount_; }
    void setWordCount(uint8_t count) { wordCount_ = count; }
    uint8_t getLaneWords() const { return laneWords_; }
    void setLaneWords(uint8_t words) { laneWords_ = words; }
    uint16_t getLaneMask() const { return laneMask_; }
    uint64_t getLaneOrder() const { return laneOrder_; }

private:
    void SelectUnitArea();

    uint8_t unitIndex_ = 0;
    uint8_t index_ = 255;
    uint32_t enable_ = 1;
    uint8_t wordCount_ = 0;
    uint8_t laneWords_ = 0;
    uint16_t laneMask_ = 0;
    uint64_t laneOrder_ = 0;
    RegBlock& regs_;
};
