#pragma once

#include "probesw/core/IdRomRecords.h"
#include "probesw/core/VelResStd.h"
#include "probesw/links/Qpll.h"
#include "probesw/links/QuadRefClk.h"
#include "probesw/links/XcvrChannel.h"

#include <cstdint>
#include <memory>
#include <vector>

class IpRegBlock;
class RegBlock;

// Four transceiver channels of a unit with their reference clocks and quad
// PLL block. Channel i has the code index x 4 + i. The quad registers act
// on the quad of the channel last selected through 0x1D, in the area the
// caller selected: 0x1E bit 1 QPLL selection, bit 2 QPLL reset, bit 3
// reference-clock selection, bit 4 DRP access for QPLL and channel
// programming.
class Quad
{
public:
    static constexpr uint8_t kMaxChannels = 4;

    // regs and drp are the unit's and outlive the quad; the QPLL programs
    // through drp as the unit points it, each channel through a copy of its
    // own. clockRef: the clock monitor's reference frequency, kHz.
    Quad(RegBlock& regs, IpRegBlock& drp, const QuadCfg& cfg, uint32_t clockRef);

    uint8_t getIndex() const { return index_; }
    uint8_t getTransceiverType() const { return transceiverType_; }
    uint8_t ChannelCount() const { return static_cast<uint8_t>(channels_.size()); }
    // The caller passes an index below ChannelCount.
    XcvrChannel& GetChannel(uint8_t index) { return *channels_.at(index); }
    Qpll& GetQpll() { return *qpll_; }
    const std::vector<QuadRefClk>& RefClks() const { return refClks_; }

    void SetUnitIndex(uint8_t unit);
    void SetDrpAccess(bool on);
    // Finds the QPLL setting for the rates over every reference clock: the
    // last clock with an integer setting, else the first with a fractional
    // one. refClkIndex receives the chosen clock's index. With apply set the
    // QPLL takes the setting and register 0x1E selects QPLL and clock. The
    // failures of the clocks are reported only when no clock gave a setting
    // (then with 0xF0020000).
    VelResStd FindQpllParams(uint32_t rxRate, uint32_t txRate, uint8_t& refClkIndex, bool apply);
    // The QPLL is marked unconfigured when no channel is lent to a link.
    void ReleaseQpllIfUnused();

private:
    uint8_t index_;
    RegBlock& regs_;
    std::vector<QuadRefClk> refClks_;
    std::unique_ptr<Qpll> qpll_;
    std::vector<std::unique_ptr<XcvrChannel>> channels_;
    uint8_t transceiverType_;
};
