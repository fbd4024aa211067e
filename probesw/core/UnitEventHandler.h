#pragma once

#include "probesw/core/EventHandler.h"
#include "probesw/core/VelResVStd.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The flags of a unit's probe-unit area (the caller selects it):
//   errors   bit 15 capture FIFOs (0x4B one bit per FIFO; 0x40 bits 12-15
//            select the FIFO whose flags 0x4C shows), bit 14 RX decoders (0x33
//            one bit per group position; 0x1D bits 4-7 select the position
//            whose flags 0x34 and block flags 0x35 show), bit 13 link handlers
//            (0x2C one bit per handler; writing the handler to 0x2D bits 0-3
//            shows its channels there)
//   warnings bit 2 cages (0x11 one bit per cage number), bits 0 and 1 with
//            the register address in 0xF5
// Events queued: kind 4 capture FIFO (index the FIFO), 2 or 3 RX decoder (3
// when the decoder timed out or is not ready; index the channel code), 6 link
// alignment time-out (index the link handler).
class UnitEventHandler : public UnitAreaEventHandler
{
public:
    using UnitAreaEventHandler::UnitAreaEventHandler;

    void Run(uint16_t& errors, uint16_t& warnings) override;

    // The value is the event kind to queue, 0 for none.
    VelResVStd<uint8_t> CaptureFifoError(uint8_t fifo);
    VelResVStd<uint8_t> DecoderEvents(uint8_t position);
    // The decoder positions looked at: those of the unit's largest channel group.
    std::size_t DecoderPositions() const;
    // The channels of the decoder at a group position: every channel lent to a link that sits
    // at that position of its group (the register does not tell two links apart, so each
    // hears of it); with none lent there, the channel at that position of the first group
    // that has one.
    std::vector<uint8_t> DecoderChannels(uint8_t position) const;
    VelResVStd<uint8_t> LinkTimeout(uint8_t handler);
    // 0 when a cage of the unit took one of the event bits; else
    // EventHdlrCageWarningWithoutEvent, which is sent at once and returned.
    uint32_t CageEvents(uint16_t events);
};
