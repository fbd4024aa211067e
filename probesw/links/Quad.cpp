/*
 * Builds a quad's clocks, PLL and channels from its configuration and picks the PLL setting for a
 * pair of rates. FindQpllParams runs one search per reference clock, ranks the results and, when
 * asked, hands the winner to the Qpll and selects it in register 0x1E. Programming the PLL itself
 * is a separate call on the Qpll.
 */
#include "probesw/links/Quad.h"

#include "probesw/core/IpRegBlock.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

namespace {

constexpr uint16_t kQuadControl = 0x1E;
constexpr uint16_t kDrpAccess = 0x0010;

} // namespace

Quad::Quad(RegBlock& regs, IpRegBlock& drp, const QuadCfg& cfg, uint32_t clockRef)
    : index_(cfg.quadIndex), regs_(regs), transceiverType_(cfg.transceiverType)
{
    for (const RefClkCfg& clk : cfg.refClks)
        refClks_.push_back(QuadRefClk{clk.frequency, clk.frequency, clk.flag == 0, clk.selector});
    qpll_ = std::make_unique<Qpll>(&regs_, &drp, QpllLimits{});
    // Channel codes step by 4 per quad, so more than four lanes would run into the next quad: lane
    // 3 of quad 2 has code 11, and a fifth lane would get 12, which belongs to quad 3.
    const uint8_t count = cfg.channelCount < kMaxChannels ? cfg.channelCount : kMaxChannels;
    for (uint8_t lane = 0; lane < count; ++lane)
        channels_.push_back(
            std::make_unique<XcvrChannel>(regs, drp, static_cast<uint8_t>(index_ * 4 + lane), clockRef));
}

void Quad::SetUnitIndex(uint8_t unit)
{
    for (auto& ch : channels_)
        ch->SetUnitIndex(unit);
}

void Quad::SetDrpAccess(bool on)
{
    regs_.Write(kQuadControl, on ? kDrpAccess : 0, kDrpAccess);
}

VelResStd Quad::FindQpllParams(uint32_t rxRate, uint32_t txRate, uint8_t& refClkIndex, bool apply)
{
    VelResStd failures;
    std::vector<std::unique_ptr<QpllParam>> params;
    for (const QuadRefClk& clk : refClks_) {
        auto search = qpll_->Search(rxRate, txRate, clk.searchFrequency);
        failures.Append(search);
        // Null results are stored too, so that an index into params is also an index into
        // refClks_.
        params.push_back(std::move(search.getValue()));
    }

    int chosen = -1;
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i] && params[i]->valid && !params[i]->fractional)
            chosen = static_cast<int>(i);
    if (chosen < 0) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (params[i] && params[i]->valid && params[i]->fractional) {
                chosen = static_cast<int>(i);
                break;
            }
        }
    }

    VelResStd result;
    if (chosen < 0) {
        result.Append(failures);
        result.AddMsg(ProbeStatus::QuadQpllParamsNotFound, "", StatusSeverity::Critical);
        return result;
    }
    // A clock that cannot make the rates is no failure when another can.
    refClkIndex = static_cast<uint8_t>(chosen);
    QpllParam& param = *params[chosen];
    param.refClkSel = refClks_[chosen].selector;
    if (apply) {
        // QPLL1 with selector 1 gives 0x000A. The mask leaves the reset and DRP access bits of the
        // register alone.
        const uint16_t select =
            static_cast<uint16_t>(((param.qpllIndex & 1) << 1) | ((param.refClkSel & 1) << 3));
        qpll_->SetParam(std::move(params[chosen]));
        regs_.Write(kQuadControl, select, 0x000A);
    }
    return result;
}

void Quad::ReleaseQpllIfUnused()
{
    for (const auto& ch : channels_)
        if (ch->IsInUse())
            return;
    // Only the mark changes and no register is written; GetLineRates then yields no rates.
    qpll_->SetConfigured(false);
}
