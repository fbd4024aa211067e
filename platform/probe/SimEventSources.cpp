/*
 * Imitates hardware events by writing status registers of the simulated probe and then raising the
 * matching warning or error flag. The status goes in first, so that it is in place when the flag
 * makes a handler look. Most statuses are poked into registers; the two platform errors travel
 * through the probe's fault settings.
 */
#include "platform/probe/SimEventSources.h"

#include "platform/probe/SimProbe.h"

namespace {

// Areas repeat every 1024 addresses: unit 2 has its unit area at 0x900 and its memory area at
// 0xB00. Any other kind gets base 0.
uint16_t Base(uint8_t kind, uint8_t unit)
{
    if (kind == SimArea::kUnit)
        return static_cast<uint16_t>(unit * 1024u + 0x100);
    if (kind == SimArea::kMemory)
        return static_cast<uint16_t>(unit * 1024u + 0x300);
    return 0;
}

} // namespace

void SimEventSources::AccessWarning(uint8_t kind, uint8_t unit, bool write, uint16_t address)
{
    probe_.Poke(static_cast<uint16_t>(Base(kind, unit) + 0xF5), address);
    probe_.RaiseWarning(kind, unit, write ? 0x2 : 0x1);
}

void SimEventSources::DecoderEvent(uint8_t unit, uint8_t position, uint16_t flags)
{
    const uint16_t base = Base(SimArea::kUnit, unit);
    // Position bits accumulate over several events, whereas the flags register below keeps just
    // the latest event's flags.
    probe_.Poke(
        static_cast<uint16_t>(base + 0x33),
        static_cast<uint16_t>(probe_.Peek(static_cast<uint16_t>(base + 0x33)) | (1u << (position & 0xF))));
    probe_.Poke(static_cast<uint16_t>(base + 0x34), flags);
    probe_.RaiseError(SimArea::kUnit, unit, 0x4000);
}

void SimEventSources::LinkTimeout(uint8_t unit, uint8_t handler)
{
    const uint16_t reg = static_cast<uint16_t>(Base(SimArea::kUnit, unit) + 0x2C);
    // Keeps the bits of handlers that timed out earlier; handler numbers wrap at 16.
    probe_.Poke(reg, static_cast<uint16_t>(probe_.Peek(reg) | (1u << (handler & 0xF))));
    probe_.RaiseError(SimArea::kUnit, unit, 0x2000);
}

void SimEventSources::AxiError(uint8_t unit, uint16_t status, uint64_t address, bool valid, bool write)
{
    const uint16_t base = Base(SimArea::kMemory, unit);
    probe_.Poke(static_cast<uint16_t>(base + 0x83), status);
    // The address is split into 16, 16 and 4 bits: 0x123456789 is stored as 0x6789, 0x2345 and 1.
    // A valid write adds 0xC000 to the last part, giving 0xC001.
    probe_.Poke(static_cast<uint16_t>(base + 0x86), static_cast<uint16_t>(address & 0xFFFF));
    probe_.Poke(static_cast<uint16_t>(base + 0x87), static_cast<uint16_t>((address >> 16) & 0xFFFF));
    probe_.Poke(static_cast<uint16_t>(base + 0x88),
                static_cast<uint16_t>(((address >> 32) & 0xF) | (valid ? 0x4000 : 0) | (write ? 0x8000 : 0)));
    probe_.RaiseError(SimArea::kMemory, unit, 0x1000);
}

void SimEventSources::WriteBufferError(uint8_t unit, uint16_t flags)
{
    const uint16_t reg = static_cast<uint16_t>(Base(SimArea::kMemory, unit) + 0x84);
    // Bit 0 belongs to the calibration state and is kept; the flags in bits 1-6 are replaced, not
    // accumulated.
    probe_.Poke(reg, static_cast<uint16_t>((probe_.Peek(reg) & 0x0001) | (flags & 0x007E)));
    probe_.RaiseError(SimArea::kMemory, unit, 0x4000);
}

void SimEventSources::HostMailboxError(uint16_t status)
{
    // The settings are read, changed and written back whole, so that the other faults stay in
    // force.
    SimProbe::Faults faults = probe_.GetFaults();
    faults.hostMboxStatus = status;
    probe_.SetFaults(faults);
    probe_.RaiseError(SimArea::kPlatform, 0, 0x1);
}

void SimEventSources::Mem2DmaError(uint16_t status)
{
    SimProbe::Faults faults = probe_.GetFaults();
    faults.mem2DmaStatus = status;
    probe_.SetFaults(faults);
    probe_.RaiseError(SimArea::kPlatform, 0, 0x2);
}
