#pragma once

#include "probesw/core/EventHandler.h"
#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <vector>

// The flags of a unit's memory area (the caller selects it):
//   errors   bit 12 AXI (0x83 status, 0x88/0x87/0x86 the failing address:
//            0x88 bits 0-3 address bits 32-35, bit 14 valid, bit 15 write),
//            bit 13 capture FIFO read controller (0x81 one bit per FIFO; 0x70
//            bits 12-15 select the FIFO whose flags 0x80 shows), bit 14
//            memory write buffer (0x84 bits 1-6)
//   warnings bits 0 and 1 with the register address in 0xF5
// Events queued: kind 9 read controller (per FIFO), 7 write buffer.
class MemEventHandler : public UnitAreaEventHandler
{
public:
    using UnitAreaEventHandler::UnitAreaEventHandler;

    void Run(uint16_t& errors, uint16_t& warnings) override;

    VelResStd AxiStatus();
    // The value lists the FIFOs whose bit was set.
    VelResVStd<std::vector<uint8_t>> ReadControllerErrors();
    VelResStd ReadControllerError(uint8_t fifo);
    VelResStd WriteBufferErrors();
};
