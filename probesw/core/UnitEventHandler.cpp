#include "probesw/core/UnitEventHandler.h"

#include "probesw/core/HexText.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/Unit.h"

#include <string>

namespace {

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
    report.AddMsg(ProbeStatus::EventHdlrDecoding, "probe-unit=" + std::to_string(u),
                  StatusSeverity::Critical);
    uint16_t handled = 0;

    if (errors & 0x8000) {
        const uint16_t fifos = regs_.Read(0x4B);
        for (uint8_t f = 0; f < 16; ++f) {
            if (!(fifos & (1u << f)))
                continue;
            const VelResVStd<uint8_t> r = CaptureFifoError(f);
            report.Append(r);
            QueueIf(queue_, r.getValue(), f, u);
        }
        handled |= 0x8000;
    }
    if (errors & 0x4000) {
        const uint16_t decoders = regs_.Read(0x33);
        const std::size_t positions = unit_ && unit_->GroupCount() > 0 ? unit_->GroupChannelCount(0) : 0;
        for (uint8_t p = 0; p < positions && p < 16; ++p) {
            if (!(decoders & (1u << p)))
                continue;
            regs_.Write(0x1D, static_cast<uint16_t>(p << 4), 0x00F0);
            const VelResVStd<uint8_t> r = DecoderEvents(p);
            report.Append(r);
            QueueIf(queue_, r.getValue(), p, u);
        }
        handled |= 0x4000;
    }
    if (errors & 0x2000) {
        const uint16_t timeouts = regs_.Read(0x2C);
        const uint8_t handlers = unit_ ? unit_->getLinkHandlers().Count() : 0;
        for (uint8_t h = 0; h < handlers && h < 16; ++h) {
            if (!(timeouts & (1u << h)))
                continue;
            const VelResVStd<uint8_t> r = LinkTimeout(h);
            report.Append(r);
            QueueIf(queue_, r.getValue(), h, u);
        }
        handled |= 0x2000;
    }
    if (handled != errors)
        report.AddMsg(ProbeStatus::EventHdlrSourceNotFound, "errors=" + HexText(handled ^ errors, 4),
                      StatusSeverity::Critical);

    uint16_t seen = 0;
    if ((warnings & 0x4) && CageEvents(regs_.Read(0x11)) == 0)
        seen |= 0x4;
    if (warnings & 0x1) {
        report.AddMsg(ProbeStatus::MmrReadUnknownAddress,
                      "ProbeUnit register address=" + HexText(regs_.Read(0xF5) & 0xFF, 2),
                      StatusSeverity::Critical);
        seen |= 0x1;
    }
    if (warnings & 0x2) {
        report.AddMsg(ProbeStatus::MmrWriteUnknownAddress,
                      "ProbeUnit register address=" + HexText(regs_.Read(0xF5) & 0xFF, 2),
                      StatusSeverity::Critical);
        seen |= 0x2;
    }
    if (seen != warnings)
        report.AddMsg(ProbeStatus::EventHdlrSourceNotFound, "warnings=" + HexText(seen ^ warnings, 4),
                      StatusSeverity::Critical);

    MaskFlags(static_cast<uint16_t>(handled ^ errors), static_cast<uint16_t>(seen ^ warnings));
    Acknowledge(errors, warnings);
    SendReport(report, linkIds_);
}

VelResVStd<uint8_t> UnitEventHandler::CaptureFifoError(uint8_t fifo)
{
    VelResVStd<uint8_t> result(0);
    result.AddMsg(ProbeStatus::MemCFifoErrorFlags, "FIFO(" + std::to_string(fifo) + ")",
                  StatusSeverity::Critical);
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
    if (flags == 0)
        result.setValue(0);
    else
        result.setValue((flags & 0xC000) ? 3 : 2);
    return result;
}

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
            if (cage.getNumber() < 16 && (events & (1u << cage.getNumber()))) {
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
