/*
 * Serves the flags of the platform area and passes summary bits on to the memory and probe-unit
 * handlers. Run works through the error bits, and RunSummary selects each reporting unit's area,
 * lets the matching handler poll and run, and takes over its queued events. Since that moves the
 * shared area selection, the platform area is selected again before platform registers are used.
 * Leftover flags are reported and masked.
 */
#include "probesw/core/PlatformEventHandler.h"

#include "probesw/core/HexText.h"
#include "probesw/core/MemEventHandler.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/UnitEventHandler.h"
#include "probesw/core/UnitList.h"
#include "probesw/links/LinkManager.h"

#include <string>

// The queue must be another handler's: with this handler's own, each popped event would be pushed
// back and the loop would not end.
void PlatformEventHandler::TakeEvents(EventQueue& queue)
{
    while (!queue.Empty())
        queue_.Push(queue.PopFront());
}

void PlatformEventHandler::Run(uint16_t& errors, uint16_t& warnings)
{
    VelResStd report;
    uint16_t handled = 0;
    // Unlike in the memory handler, a bit counts as handled once its check has run, even if the
    // check found no cause.
    if (errors & 0x1) {
        report.Append(CheckHostMailbox());
        handled |= 0x1;
    }
    if (errors & 0x2) {
        report.Append(CheckMem2Dma());
        handled |= 0x2;
    }
    // Counting the bit as handled keeps it from being reported and masked below.
    if (errors & 0x4)
        handled |= 0x4;
    if (errors & 0x4000) {
        RunSummary(true, report);
        handled |= 0x4000;
    }
    if (errors & 0x8000) {
        RunSummary(false, report);
        handled |= 0x8000;
    }
    if (handled != errors)
        report.AddMsg(ProbeStatus::EventHdlrErrorFlagsUnhandled, "errors=" + HexText(handled ^ errors, 4),
                      StatusSeverity::Critical);

    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    const uint16_t seen = AccessWarnings(warnings, "address=", 4, report);
    if (seen != warnings)
        report.AddMsg(ProbeStatus::EventHdlrWarningFlagsUnhandled, "warnings=" + HexText(seen ^ warnings, 4),
                      StatusSeverity::Critical);

    MaskFlags(static_cast<uint16_t>(handled ^ errors), static_cast<uint16_t>(seen ^ warnings));
    Acknowledge(errors, warnings);
    SendReport(report, nullptr);
}

void PlatformEventHandler::RunSummary(bool memory, VelResStd& report)
{
    const uint16_t summary = memory ? 0xEC : 0xEE;
    const uint16_t summaryMask = memory ? 0xED : 0xEF;
    UnitAreaEventHandler* handler = memory ? static_cast<UnitAreaEventHandler*>(memHandler_)
                                           : static_cast<UnitAreaEventHandler*>(unitHandler_);
    // Without a unit list the count is 0, so units_ is not dereferenced and every summary bit ends
    // up as stray.
    const uint8_t count = units_ ? units_->Count() : 0;

    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    const uint16_t bits = regs_.Read(summary);
    uint16_t served = 0;
    for (uint8_t i = 0; i < count && i < 16; ++i) {
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        if (!(bits & bit))
            continue;
        regs_.SelectArea(memory ? RegBlock::kMemoryArea : RegBlock::kUnitArea, i);
        uint16_t e = 0;
        uint16_t w = 0;
        // A summary bit whose area shows no flags, or that has no handler, is reported as an
        // unidentified source.
        if (handler && handler->Poll(e, w)) {
            const std::vector<uint32_t> ids = links_ ? links_->LinkIdsOnUnit(i) : std::vector<uint32_t>();
            handler->SetUnit(&units_->At(i));
            handler->SetLinkIds(&ids);
            handler->Run(e, w);
            // ids lives only in this block, so the handler must let go of the pointer before the
            // block ends.
            handler->SetLinkIds(nullptr);
            TakeEvents(handler->Queue());
        } else {
            report.AddMsg(ProbeStatus::EventHdlrSourceUnidentified,
                          std::string(memory ? "MemoryUnit(" : "ProbeUnit(") + std::to_string(i) +
                              ").events=" + HexText(bits & bit, 8),
                          StatusSeverity::Critical);
        }
        // Set for unidentified sources too, so their summary bit is acknowledged as well.
        served |= bit;
    }
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    regs_.Write(summary, served, 0xFFFF);
    // With two units and bits 0x000B, served is 0x0003 and stray is 0x0008.
    if (bits != served) {
        const uint16_t stray = static_cast<uint16_t>(bits ^ served);
        report.AddMsg(ProbeStatus::EventHdlrUnitEventsUnhandled,
                      std::string(memory ? "MemUnit events=" : "ProbeUnit events=") + HexText(stray, 4),
                      StatusSeverity::Critical);
        // Using stray as both value and mask sets just these mask bits and leaves those of the
        // other units unchanged.
        regs_.Write(summaryMask, stray, stray);
    }
}

VelResStd PlatformEventHandler::CheckHostMailbox()
{
    VelResStd result;
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    const uint16_t status = regs_.Read(2);
    // A sequence error hides a length error present at the same time. If neither bit is set, the
    // result stays empty.
    if (status & 0x1)
        result.AddMsg(ProbeStatus::HmboxBadSeqNr,
                      "Last correct index received = " + HexText(regs_.Read(3) & 0xFF, 4),
                      StatusSeverity::Critical);
    else if (status & 0x8000)
        result.AddMsg(ProbeStatus::HmboxMsgTooLong, "", StatusSeverity::Critical);
    return result;
}

VelResStd PlatformEventHandler::CheckMem2Dma()
{
    VelResStd result;
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    // One message is added either way, so a MEM2DMA flag does not pass without a report.
    if (regs_.Read(0x63) & 0x80)
        result.AddMsg(ProbeStatus::Mem2DmaFifoOverflow, "", StatusSeverity::Critical);
    else
        result.AddMsg(ProbeStatus::Mem2DmaUnknownError, "", StatusSeverity::Critical);
    queue_.Push(Event{8, 0, 0, 0});
    return result;
}
