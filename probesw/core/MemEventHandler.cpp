/*
 * Turns the error and warning flags of one unit's memory area into one report and a set of queued
 * events. Run hands each error bit to a decoder that reads the status registers behind it, so
 * regs_ must already point at that unit's memory area. A bit counts as handled only if its decoder
 * finds a critical cause; what is left over is reported and masked.
 */
#include "probesw/core/MemEventHandler.h"

#include "probesw/core/HexText.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/Unit.h"

#include <string>

namespace {

// Gives "0" or "1" for the report texts: value 0x22 with bit 5 gives "1", with bit 4 "0".
std::string Bit(uint16_t value, int bit)
{
    return std::to_string((value >> bit) & 1);
}

} // namespace

void MemEventHandler::Run(uint16_t& errors, uint16_t& warnings)
{
    // Without a unit the report and the queued events carry index 0.
    const uint8_t u = unit_ ? unit_->getUnitIndex() : 0;
    VelResStd report;
    report.AddMsg(ProbeStatus::EventHdlrDecoding, "memory unit(" + std::to_string(u) + ")",
                  StatusSeverity::Critical);
    uint16_t handled = 0;

    if (errors & 0x1000) {
        const VelResStd axi = AxiStatus();
        // A flag whose status registers show no cause stays out of handled, so it ends up in the
        // source-not-found message below.
        if (axi.HasCritical()) {
            report.Append(axi);
            handled |= 0x1000;
        }
    }
    if (errors & 0x2000) {
        const VelResVStd<std::vector<uint8_t>> reader = ReadControllerErrors();
        if (reader.HasCritical()) {
            report.Append(reader);
            // One event per listed FIFO, so that a receiver can tell which capture FIFO failed.
            for (uint8_t f : reader.getValue())
                queue_.Push(Event{9, f, u, 0});
            handled |= 0x2000;
        }
    }
    if (errors & 0x4000) {
        const VelResStd buffer = WriteBufferErrors();
        if (buffer.HasCritical()) {
            report.Append(buffer);
            queue_.Push(Event{7, 0, u, 0});
            handled |= 0x4000;
        }
    }
    // handled holds only bits taken from errors, so the XOR leaves the unexplained ones: errors
    // 0x3000 with handled 0x1000 gives 0x2000.
    if (handled != errors)
        report.AddMsg(ProbeStatus::EventHdlrSourceNotFound, "errors=" + HexText(handled ^ errors, 4),
                      StatusSeverity::Critical);

    const uint16_t seen = AccessWarnings(warnings, "MemUnit register address=", 2, report);
    if (seen != warnings)
        report.AddMsg(ProbeStatus::EventHdlrSourceNotFound, "warnings=" + HexText(seen ^ warnings, 4),
                      StatusSeverity::Critical);

    SendReport(report, linkIds_);
    // Only the unexplained bits go to MaskFlags, while Acknowledge gets both words in full.
    MaskFlags(static_cast<uint16_t>(handled ^ errors), static_cast<uint16_t>(seen ^ warnings));
    Acknowledge(errors, warnings);
}

VelResStd MemEventHandler::AxiStatus()
{
    VelResStd result;
    const uint16_t status = regs_.Read(0x83);
    const uint16_t high = regs_.Read(0x88);
    const uint16_t middle = regs_.Read(0x87);
    const uint16_t low = regs_.Read(0x86);
    // The cast to 64 bits must come before the shift by 32. With high 0x4003, middle 0x1234 and
    // low 0x5678 the address is 0x312345678.
    const uint64_t address = (uint64_t(high & 0xF) << 32) | (uint64_t(middle) << 16) | low;
    const bool valid = high & 0x4000;
    const bool write = high & 0x8000;
    const std::string failing = "\tFailing address = " + HexText(address, 16) + "\n";

    std::string text = "<AXI_STATUS>::";
    if (status & 0x4) {
        text += "\tRead response error. (RESP=" + HexText(status & 0x3, 8) + ")\n";
        // The address registers describe a single access, so the address is quoted only if it is
        // valid and its direction matches the error.
        if (valid && !write)
            text += failing;
        result.AddMsg(ProbeStatus::MemCtlAxiReadFailed, text, StatusSeverity::Critical);
    }
    if (status & 0x20) {
        text += "\tWrite response error. (RESP=" + HexText((status >> 3) & 0x3, 8) + ")\n";
        if (valid && write)
            text += failing;
        text += "\tPending write response(s) = " + std::to_string((status >> 6) & 0xF) + ")\n";
        result.AddMsg(ProbeStatus::MemCtlAxiWriteFailed, text, StatusSeverity::Critical);
    }
    return result;
}

VelResVStd<std::vector<uint8_t>> MemEventHandler::ReadControllerErrors()
{
    VelResVStd<std::vector<uint8_t>> result;
    const uint16_t fifos = regs_.Read(0x81);
    for (uint8_t f = 0; f < 16; ++f) {
        if (!(fifos & (1u << f)))
            continue;
        result.AppendIfCritical(ReadControllerError(f));
        // The FIFO is listed for its summary bit alone, whatever its own flags say.
        result.getValue().push_back(f);
    }
    return result;
}

VelResStd MemEventHandler::ReadControllerError(uint8_t fifo)
{
    VelResStd result;
    // The FIFO must be selected before 0x80 is read; FIFO 5 writes 0x5000, and the mask leaves
    // bits 0-11 alone.
    regs_.Write(0x70, static_cast<uint16_t>(fifo << 12), 0xF000);
    const uint16_t flags = regs_.Read(0x80);
    std::string text;
    if (flags & 0x2) {
        text = "Error detected in capture FIFO read controller: \n\tFIFO overflow : " + Bit(flags, 1) +
               ")\n\tAccess done   : " + Bit(flags, 0) + ")\n";
        result.AddMsg(ProbeStatus::MemRCtlInfoFifoOverflow, text, StatusSeverity::Critical);
    }
    if (flags & 0x4) {
        text += "FIFO index = " + std::to_string(fifo);
        result.AddMsg(ProbeStatus::MemRCtlClusterPointOutOfRange, text, StatusSeverity::Critical);
    }
    return result;
}

VelResStd MemEventHandler::WriteBufferErrors()
{
    VelResStd result;
    const uint16_t flags = regs_.Read(0x84);
    std::string text;
    if (flags & 0x40) {
        text = "Mismatch between AXI-WR burst length and amount of data words recevied.\n";
        result.AddMsg(ProbeStatus::MemWCtlHwError, text, StatusSeverity::Critical);
    }
    if (flags & 0x2) {
        text += "Error detected in memory WRITE buffer: \n\tData full   : " + Bit(flags, 5) +
                ")\n\tData empty  : " + Bit(flags, 4) + ")\n\tAddr full   : " + Bit(flags, 3) +
                ")\n\tAddr empty  : " + Bit(flags, 2) + ")\n";
        result.AddMsg(ProbeStatus::MemWCtlHwError, text, StatusSeverity::Critical);
    }
    return result;
}
