/*
 * Turns a unit's error and warning flags into report text and queued events. Run takes the error
 * bits in the order capture FIFOs, decoders, link handlers, then the warnings; the sub-checks
 * behind the error bits return their messages together with an event kind, which Run appends to
 * one report and queues. Several registers show details only for an index written beforehand, so
 * the selecting write must come before the read. Flags left unclaimed are reported and passed to
 * MaskFlags, before Acknowledge and SendReport end the pass. A null unit_ counts as index 0
 * without links, decoders or cages.
 */
#include "probesw/core/UnitEventHandler.h"

#include "probesw/core/HexText.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/Unit.h"
#include "probesw/links/XcvrChannel.h"

#include <algorithm>
#include <string>

namespace {

// Kind 0 is a sub-check's way of saying that there is nothing to queue, so callers can pass on its
// value untested.
void QueueIf(EventQueue& queue, uint8_t kind, uint8_t index, uint8_t unit)
{
    if (kind != 0)
        queue.Push(Event{kind, index, unit, 0});
}

} // namespace

void UnitEventHandler::Run(uint16_t& errors, uint16_t& warnings)
{
    const uint8_t u = unit_ ? unit_->getUnitIndex() : 0;
    VelResStd report;
    // The heading goes in first, so it precedes whatever the sub-checks append.
    report.AddMsg(ProbeStatus::EventHdlrDecoding, "probe-unit=" + std::to_string(u),
                  StatusSeverity::Critical);
    uint16_t handled = 0;

    // Each sub-check runs once per bit of its register below the limit and
    // queues the event kind it answers.
    auto each = [&](uint8_t reg, std::size_t limit, auto&& check) {
        // One read serves the whole loop, so a bit that rises while the checks run is not seen in
        // this pass.
        const uint16_t bits = regs_.Read(reg);
        for (uint8_t i = 0; i < limit && i < 16; ++i) {
            if (!(bits & (1u << i)))
                continue;
            const VelResVStd<uint8_t> r = check(i);
            report.Append(r);
            QueueIf(queue_, r.getValue(), i, u);
        }
    };
    if (errors & 0x8000) {
        each(0x4B, 16, [this](uint8_t f) { return CaptureFifoError(f); });
        handled |= 0x8000;
    }
    if (errors & 0x4000) {
        // The decoders are numbered by group position; their events name channel codes, as
        // the links and capture queues that read them compare.
        const uint16_t bits = regs_.Read(0x33);
        for (uint8_t p = 0; p < DecoderPositions() && p < 16; ++p) {
            if (!(bits & (1u << p)))
                continue;
            // DecoderEvents reads 0x34 and 0x35 without selecting anything, so the position must
            // be set here first; position 3 writes 0x0030 under the mask 0x00F0.
            regs_.Write(0x1D, static_cast<uint16_t>(p << 4), 0x00F0);
            const VelResVStd<uint8_t> r = DecoderEvents(p);
            report.Append(r);
            // The decoder is read once, but each channel behind it gets its own event.
            for (uint8_t code : DecoderChannels(p))
                QueueIf(queue_, r.getValue(), code, u);
        }
        handled |= 0x4000;
    }
    if (errors & 0x2000) {
        each(0x2C, unit_ ? unit_->getLinkHandlers().Count() : 0,
             [this](uint8_t h) { return LinkTimeout(h); });
        // The flag counts as handled even when no handler bit below the limit was set.
        handled |= 0x2000;
    }
    // handled holds only bits that are set in errors, so the XOR leaves the unclaimed ones: errors
    // 0x8001 with handled 0x8000 gives 0x0001.
    if (handled != errors)
        report.AddMsg(ProbeStatus::EventHdlrSourceNotFound, "errors=" + HexText(handled ^ errors, 4),
                      StatusSeverity::Critical);

    uint16_t seen = 0;
    // The cage bit is claimed only when a cage took an event. Otherwise it stays in the difference
    // below and is reported there too, besides what CageEvents sends.
    if ((warnings & 0x4) && CageEvents(regs_.Read(0x11)) == 0)
        seen |= 0x4;
    seen |= AccessWarnings(warnings, "ProbeUnit register address=", 2, report);
    if (seen != warnings)
        report.AddMsg(ProbeStatus::EventHdlrSourceNotFound, "warnings=" + HexText(seen ^ warnings, 4),
                      StatusSeverity::Critical);

    MaskFlags(static_cast<uint16_t>(handled ^ errors), static_cast<uint16_t>(seen ^ warnings));
    Acknowledge(errors, warnings);
    SendReport(report, linkIds_);
}

// Takes the maximum and not the sum, because positions start again in each group: groups of 2 and
// 4 channels give 4.
std::size_t UnitEventHandler::DecoderPositions() const
{
    std::size_t positions = 0;
    if (unit_)
        for (std::size_t g = 0; g < unit_->GroupCount(); ++g)
            positions = std::max(positions, unit_->GroupChannelCount(g));
    return positions;
}

std::vector<uint8_t> UnitEventHandler::DecoderChannels(uint8_t position) const
{
    std::vector<uint8_t> codes;
    if (!unit_)
        return codes;
    for (std::size_t q = 0; q < unit_->QuadCount(); ++q) {
        Quad& quad = unit_->GetQuad(q);
        for (uint8_t lane = 0; lane < quad.ChannelCount(); ++lane) {
            const XcvrChannel& channel = quad.GetChannel(lane);
            if (channel.IsInUse() && channel.GetGroupPos() == position)
                codes.push_back(channel.GetCode());
        }
    }
    // Lent channels win over the group table: with codes 1 and 5 both lent at this position, both
    // are returned and the groups are not consulted.
    if (!codes.empty())
        return codes;
    for (std::size_t g = 0; g < unit_->GroupCount(); ++g) {
        const std::vector<uint8_t>& group = unit_->GetGroup(g).channelCodes;
        // A group too short for the position is passed over: with groups of 2 and 4 channels,
        // position 3 is found in the second.
        if (position < group.size()) {
            codes.push_back(group[position]);
            break;
        }
    }
    return codes;
}

VelResVStd<uint8_t> UnitEventHandler::CaptureFifoError(uint8_t fifo)
{
    VelResVStd<uint8_t> result(0);
    result.AddMsg(ProbeStatus::MemCFifoErrorFlags, "FIFO(" + std::to_string(fifo) + ")",
                  StatusSeverity::Critical);
    // Must precede the read of 0x4C, which shows the selected FIFO; FIFO 3 writes 0x3000.
    regs_.Write(0x40, static_cast<uint16_t>(fifo << 12), 0xF000);
    const uint16_t flags = regs_.Read(0x4C);
    std::string text = "List of Capture Unit FIFO error flags:\n";
    if (flags & 0x1)
        text += "\tHeader FIFO overflow.\n";
    if (flags & 0x2)
        text += "\tSample FIFO overflow.\n";
    if (flags & 0x8)
        text += "\tWrite access conflict between header and sample FIFO.\n";
    result.AddText(text, StatusSeverity::Critical);
    result.setValue(flags != 0 ? 4 : 0);
    return result;
}

// Expects the caller to have selected the position in 0x1D; the argument itself only goes into the
// message text.
VelResVStd<uint8_t> UnitEventHandler::DecoderEvents(uint8_t position)
{
    VelResVStd<uint8_t> result(0);
    result.AddMsg(ProbeStatus::RxChDecoderError, "Decoder(" + std::to_string(position) + ")",
                  StatusSeverity::Critical);
    const uint16_t flags = regs_.Read(0x34);
    std::string text = "List of events detected in the RX channel decoder:\n";
    if (flags & 0x1)
        text += "\tUnexpected data type received.\n";
    if (flags & 0x2)
        text += "\tOverflow detected in RX buffer.\n";
    if (flags & 0x4)
        text += "\tRX buffer empty.\n";
    if (flags & 0x8)
        text += "\tUnderflow detected in RX buffer.\n";
    if (flags & 0xF0) {
        text += "\tProtocol error detected in block decoder:\n";
        const uint16_t blocks = regs_.Read(0x35);
        // Each block owns four neighbouring bits, so the CRC flag of block 2 is bit 10 (4 * 2 +
        // 2).
        for (int b = 0; b < 4; ++b) {
            text += "\t\tblock(" + std::to_string(b) + "): ";
            if (blocks & (1u << (4 * b)))
                text += "STA ";
            if (blocks & (1u << (4 * b + 1)))
                text += "TYPE ";
            if (blocks & (1u << (4 * b + 2)))
                text += "CRC ";
            if (blocks & (1u << (4 * b + 3)))
                text += "Discard";
            text += "\n";
        }
    }
    if (flags & 0x100)
        text += "\tUpstream message FIFO overflow.\n";
    if (flags & 0x4000)
        text += "\tNOP time out. Channel out of sync. Link resynchronisation required.\n";
    if (flags & 0x8000)
        text += "\tDecoder not ready to handle upstream communication.\n";
    result.AddText(text, StatusSeverity::Critical);
    // Bits 14 and 15 outrank the others: flags 0x4001 give kind 3, flags 0x0001 give kind 2.
    if (flags == 0)
        result.setValue(0);
    else
        result.setValue((flags & 0xC000) ? 3 : 2);
    return result;
}

// The kind is fixed at 6 from the start, so a handler bit in 0x2C queues its event even when no
// channel ends up in the list.
VelResVStd<uint8_t> UnitEventHandler::LinkTimeout(uint8_t handler)
{
    VelResVStd<uint8_t> result(6);
    regs_.Write(0x2D, handler, 0x000F);
    const uint16_t channels = regs_.Read(0x2D);
    result.AddMsg(ProbeStatus::LnkHdlrAlignTimeout, "Timeout in link(" + std::to_string(handler) + ")",
                  StatusSeverity::Critical);
    std::string text = "List of channels causing the timeout:\n";
    const uint8_t count = unit_ ? unit_->ChannelCount() : 0;
    for (uint8_t c = 0; c < count && c < 16; ++c)
        if (channels & (1u << c))
            text += "\tchannel(" + std::to_string(c) + ")\n";
    result.AddText(text, StatusSeverity::Critical);
    return result;
}

uint32_t UnitEventHandler::CageEvents(uint16_t events)
{
    bool reported = false;
    if (unit_) {
        for (std::size_t i = 0; i < unit_->CageCount(); ++i) {
            Cage& cage = unit_->GetCage(i);
            // Numbers from 16 up have no event bit, and testing them first keeps the shift within
            // the register; cage 3 answers to 0x0008.
            if (cage.getNumber() < 16 && (events & (1u << cage.getNumber()))) {
                // The loop goes on after a match, since several cages can have their bits set at
                // once.
                cage.ReportStatus();
                reported = true;
            }
        }
    }
    if (reported)
        return ProbeStatus::Ok;
    if (sender_)
        sender_->SendMsg(ProbeStatus::EventHdlrCageWarningWithoutEvent, "Cage events=" + HexText(events, 4));
    return ProbeStatus::EventHdlrCageWarningWithoutEvent;
}
