/*
 * Builds a unit's quads from its configuration and runs the channels, QPLLs, memory check and link
 * handlers that belong to it. CheckQuadRate answers whether a quad can serve a link's rates,
 * SetupLinkChannels programs the QPLL and channels for them, and ReleaseIdleQplls gives up QPLLs
 * without users. These steps share the regs_ and drp_ windows, so the selection made before an
 * access decides which hardware it reaches.
 */
#include "probesw/core/Unit.h"

#include "probesw/core/IpRegBlock.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/links/ChannelSequencer.h"
#include "probesw/links/LinkConfig.h"
#include "probesw/links/RateMatch.h"
#include "probesw/links/XcvrChannel.h"

// The sender is the one bound to the constructing thread. If none is bound, sender_ stays null and
// GetChannel only returns its error codes without sending them.
Unit::Unit(RegBlock& regs, IpRegBlock& drp, const UnitCfg& cfg, uint32_t refKHz)
    : regs_(regs), drp_(drp), clockMonitor_(regs, refKHz), sender_(StatusMsgSender::Instance()),
      unitIndex_(cfg.unitIndex), memorySize_(cfg.memorySize), fifoCtlParam_(cfg.fifoCtlParam),
      memoryBase_(cfg.memoryBase), maxLineRate_(cfg.maxLineRate), memWriteCtl_(regs), fifoCtl_(regs),
      handlers_(cfg.linkHandlers)
{
    for (const QuadCfg& quad : cfg.quads)
        quads_.push_back(std::make_unique<Quad>(regs, drp, quad, refKHz));
    memWriteCtl_.SetUnit(unitIndex_);
    fifoCtl_.SetUnit(unitIndex_);
    ResetLinkHandlers();
}

Unit::~Unit() = default;

void Unit::ResetLinkHandlers()
{
    handlers_.Reset();
    for (uint8_t i = 0; i < handlers_.Count(); ++i) {
        ChannelSequencer sequencer(regs_);
        sequencer.setUnitIndex(unitIndex_);
        sequencer.setIndex(i);
        sequencer.Restart();
    }
}

void Unit::Initialise()
{
    drp_.setSel0(unitIndex_);
    drp_.setSel2(0);
    for (auto& quad : quads_) {
        drp_.setSel1(quad->getIndex());
        quad->SetUnitIndex(unitIndex_);
    }
    functional_ = true;
    statusText_ = "Unit initialised.";
}

XcvrChannel* Unit::GetChannel(uint8_t code, uint32_t& outCode)
{
    // Code 6 (binary 0110) is lane 2 of the quad at position 1. Higher bits are ignored, so 0x16
    // names the same channel.
    const uint8_t q = (code >> 2) & 3;
    const uint8_t lane = code & 3;
    if (q >= quads_.size()) {
        outCode = ProbeStatus::QuadIndexNotFound;
        if (sender_)
            sender_->SendMsg(outCode, "Quad=" + std::to_string(q));
        return nullptr;
    }
    if (lane >= quads_[q]->ChannelCount()) {
        outCode = ProbeStatus::QuadChannelNotFound;
        if (sender_)
            sender_->SendMsg(outCode, "Channel=" + std::to_string(lane));
        return nullptr;
    }
    outCode = 0;
    return &quads_[q]->GetChannel(lane);
}

void Unit::CollectChannelsInUse(std::vector<XcvrChannel*>& list, uint8_t quadPosition)
{
    if (quadPosition >= quads_.size())
        return;
    Quad& quad = *quads_[quadPosition];
    for (uint8_t i = 0; i < quad.ChannelCount(); ++i)
        if (quad.GetChannel(i).IsInUse())
            list.push_back(&quad.GetChannel(i));
}

VelResStd Unit::SetupLinkChannels(const LinkConfig& config, const std::vector<XcvrChannel*>& channels)
{
    VelResStd result;
    if (channels.empty())
        return result;
    regs_.SelectArea(RegBlock::kUnitArea, unitIndex_);
    Quad* quad = nullptr;
    for (XcvrChannel* ch : channels) {
        ch->Select();
        ch->SetEnable(false);
        // The channel's quad index is used as a position in quads_; at throws if it lies beyond
        // the list.
        Quad* next = quads_.at(ch->GetQuadIndex()).get();
        // DRP access moves along with the quad: the previous quad is closed before the next is
        // opened, and the last one is closed after the loop. A list sorted by quad switches least
        // often.
        if (next != quad) {
            if (quad)
                quad->SetDrpAccess(false);
            next->SetDrpAccess(true);
            quad = next;
        }
        // A QPLL that is already configured is left alone, since other channels of the quad may be
        // running from it.
        if (!quad->GetQpll().IsConfigured()) {
            uint8_t refClk = 0;
            result.Append(quad->FindQpllParams(config.rxRate, config.txRate, refClk, true));
            if (!result.HasCritical()) {
                drp_.SetSelectors(unitIndex_, quad->getIndex(), 0);
                result.Append(quad->GetQpll().Configure(config.qpllDrpConfig));
            }
        }
        // After a critical result the loop still goes on to disable the remaining channels, but
        // configures none of them.
        if (!result.HasCritical())
            ch->Configure(config);
    }
    if (!result.HasCritical()) {
        // The clock check waits until the whole list is configured, and it covers every channel
        // even after one has failed, so the result names all critical failures.
        for (XcvrChannel* ch : channels)
            result.AppendIfCritical(ch->CheckTxUsrClk());
        if (result.HasCritical()) {
            for (XcvrChannel* ch : channels)
                ch->SetConfigured(false);
            quad->GetQpll().SetConfigured(false);
        }
    }
    // The list was not empty, so quad points to the last quad used.
    quad->SetDrpAccess(false);
    return result;
}

VelResVStd<bool> Unit::CheckQuadRate(uint8_t quadPosition, const LinkConfig& config, RateMatch& match)
{
    VelResVStd<bool> result(false);
    Quad& quad = *quads_.at(quadPosition);
    std::vector<uint32_t> rates;
    quad.GetQpll().GetLineRates(rates);
    bool rxExact = false;
    bool rxInTolerance = false;
    bool txExact = false;
    bool txInTolerance = false;
    // Without line rates there is nothing to compare, so the search for new parameters decides
    // both directions at once: success counts as exact, and a critical result leaves all four
    // flags false.
    if (rates.empty()) {
        uint8_t refClk = 0;
        const VelResStd found = quad.FindQpllParams(config.rxRate, config.txRate, refClk, false);
        result.Append(found);
        rxExact = txExact = !found.HasCritical();
    } else {
        const uint64_t ppm = quad.GetQpll().PpmTolerance();
        auto compare = [&](uint64_t rate, bool& exact, bool& inTolerance) {
            for (uint64_t r : rates) {
                // With 100 ppm and a rate of 1031250 the tolerance is 103 after integer division,
                // so 1031147 to 1031353 match. The 64-bit types keep the product from overflowing.
                const uint64_t tolerance = ppm * r / 1000000;
                if (rate == r) {
                    exact = true;
                    return;
                }
                // Adding the tolerance on either side avoids an unsigned subtraction that could
                // wrap below zero.
                if (r <= rate + tolerance && rate <= r + tolerance) {
                    inTolerance = true;
                    return;
                }
            }
        };
        compare(config.rxRate, rxExact, rxInTolerance);
        compare(config.txRate, txExact, txInTolerance);
    }
    match.SetRxExact(rxExact);
    match.SetRxInTolerance(rxInTolerance);
    match.SetTxExact(txExact);
    match.SetTxInTolerance(txInTolerance);
    // The directions are judged separately: an exact receive rate with a transmit rate merely in
    // tolerance is enough.
    result.setValue((rxExact || rxInTolerance) && (txExact || txInTolerance));
    return result;
}

void Unit::ReleaseIdleQplls()
{
    for (auto& quad : quads_)
        quad->ReleaseQpllIfUnused();
}

bool Unit::CheckDdr4(uint64_t nowMs, VelResStd& result)
{
    // The check object is kept between calls, so each call continues where the last one stopped.
    if (!ddr4_)
        ddr4_ = std::make_unique<Ddr4Check>(regs_, unitIndex_, memoryBase_ == 0);
    // Read before Step so that a failure is recorded only by the call that finishes the check;
    // later calls do not overwrite a functional state or status text set since.
    const bool wasFinished = ddr4_->IsFinished();
    if (!ddr4_->Step(nowMs))
        return false;
    result = ddr4_->Result();
    if (!wasFinished && result.HasCritical()) {
        functional_ = false;
        statusText_ = "DDR4 memory calibration failure.";
    }
    return true;
}

uint8_t Unit::ChannelCount() const
{
    unsigned n = 0;
    for (const auto& quad : quads_)
        n += quad->ChannelCount();
    return static_cast<uint8_t>(n);
}

const UnitSegment* Unit::FindMemorySegment(uint32_t uuid) const
{
    if (!segments_)
        return nullptr;
    auto it = segments_->find(uuid);
    // The pointer leads into the segment map, so it is valid only until the segments are replaced
    // or cleared.
    return it == segments_->end() ? nullptr : &it->second;
}
