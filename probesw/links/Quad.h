#pragma once

#include "probesw/core/IdRomRecords.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/links/XcvrChannel.h"

#include <cstdint>
#include <memory>
#include <vector>

class RegBlock;

// Four transceiver channels of a unit with their quad PLL block. Channel i
// has the code index * 4 + i. The quad registers act on the quad of the
// channel last selected through 0x1D; 0x1E bit 4 enables DRP access for QPLL
// and channel programming.
class Quad
{
public:
    static constexpr uint8_t kMaxChannels = 4;

    // At most four channels, so that codes stay unique within the unit.
    Quad(RegBlock& regs, const IpRegBlock& drp, const QuadCfg& cfg, uint32_t clockRef);

    uint8_t getIndex() const { return index_; }
    uint8_t getTransceiverType() const { return transceiverType_; }
    uint8_t ChannelCount() const { return static_cast<uint8_t>(channels_.size()); }
    // The caller passes an index below ChannelCount.
    XcvrChannel& GetChannel(uint8_t index) { return *channels_.at(index); }
    void SetUnitIndex(uint8_t unit);
    void SetDrpAccess(bool on);

private:
    uint8_t index_;
    RegBlock& regs_;
    std::vector<std::unique_ptr<XcvrChannel>> channels_;
    uint8_t transceiverType_;
};
