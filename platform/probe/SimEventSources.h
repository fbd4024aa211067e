#pragma once

#include <cstdint>

class SimProbe;

// The hardware events behind the probe software's event handlers, raised on
// a simulated probe: each sets the status registers the handler reads, then
// the flag bit that makes it look (the unit's flags reach the platform
// summaries as SimProbe describes). Cable changes are SimProbe's
// SetCablePlugged, capture FIFO errors its SetCaptureFifoErrors, events of
// the target IP SimIpMailbox's RaiseEvent.
class SimEventSources
{
public:
    explicit SimEventSources(SimProbe& probe) : probe_(probe) {}

    // A read (warning bit 0) or write (bit 1) of an unknown register of an
    // area (SimArea kind, unit), with its address in 0xF5.
    void AccessWarning(uint8_t kind, uint8_t unit, bool write, uint16_t address);
    // Flags of the RX decoder at a group position (unit 0x34 as the software
    // reads it after selecting the position, 0x33 its bit; unit error bit 14).
    void DecoderEvent(uint8_t unit, uint8_t position, uint16_t flags);
    // Link alignment time-out of a link handler (unit 0x2C; error bit 13).
    void LinkTimeout(uint8_t unit, uint8_t handler);
    // AXI response error (memory 0x83 status, 0x86-0x88 the failing address;
    // memory error bit 12).
    void AxiError(uint8_t unit, uint16_t status, uint64_t address, bool valid, bool write);
    // Memory write buffer flags (memory 0x84 bits 1-6; memory error bit 14).
    void WriteBufferError(uint8_t unit, uint16_t flags);
    // Host mailbox error status (platform 0x02; platform error bit 0).
    void HostMailboxError(uint16_t status);
    // MEM2DMA status (platform 0x63; platform error bit 1).
    void Mem2DmaError(uint16_t status);

private:
    SimProbe& probe_;
};
