#pragma once

#include "platform/probe/SimPart.h"
#include "platform/probe/SimUploadSink.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The capture FIFO read controller of every unit (memory-area registers
// 0x66/0x67 and 0x70-0x80), which uploads a stored capture from one slot.
// 0x70: bits 12-15 select the slot, bit 10 is held while the parameters are
// written, bit 8 is the transfer flag, a write with bit 11 starts the upload
// of the selected slot, a write with bit 9 aborts it. Releasing bit 10
// commits 0x71-0x7A, 0x7E/0x7F, 0x66/0x67 and bit 8 to the selected slot.
// 0x80 reads one done bit per slot (bit = slot).
// A start queues an upload (SimUploadStream) in the upload sink, made from
// what the memory writer holds for the slot (captures = (info words) / 4,
// each with its share of the sample words). A started upload shows done
// after `polls` reads of 0x80 that still show it running and, once a host
// drains the sink (Drain), only when the host has taken its last packet: the
// bridge's back-pressure. An abort drops what is left, queues one empty
// packet with the last flag (so the host's transfer ends) and shows the slot
// done.
class SimMemWriter;

class SimFifoReader : public SimPart
{
public:
    struct Slot
    {
        uint32_t first = 0;             // 0x71 | (0x72 & 0x3FF) << 16, pages
        uint32_t last = 0;              // 0x73 | (0x74 & 0x3FF) << 16
        uint64_t infoWordsMinus1 = 0;   // 0x75 | 0x76 << 16 | (0x77 & 7) << 32
        uint64_t sampleWordsMinus1 = 0; // 0x78 | 0x79 << 16 | (0x7A & 7) << 32
        uint32_t blocksMinus1 = 0;      // 0x7E | (0x7F & 0x3FF) << 16
        uint32_t uuid = 0;              // 0x66 | 0x67 << 16
        bool flag = false;              // 0x70 bit 8
        uint32_t commits = 0;
        uint32_t starts = 0;
        bool running = false;
        bool done = false;
        uint32_t pollsLeft = 0;
        std::shared_ptr<SimUploadStream> upload; // the last one started
    };

    struct Faults
    {
        uint32_t polls = 0;     // reads of 0x80 that still show a started upload running
        bool neverDone = false; // uploads never finish
        SimUploadFaults upload;
    };

    SimFifoReader(std::size_t units, const SimMemWriter& memory, SimUploadSink& sink)
        : units_(units), memory_(memory), sink_(sink)
    {
    }

    bool Owns(uint8_t kind, uint8_t reg) const override
    {
        return kind == SimArea::kMemory && (reg == 0x70 || reg == 0x80);
    }
    void Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask) override;
    uint16_t Read(SimArea& area, uint8_t reg) override;

    Slot GetSlot(uint8_t unit, uint8_t slot) const;
    Faults& faults() { return faults_; }
    const Faults& faults() const { return faults_; }
    // From now on a host drains the sink, and an upload is done only once drained.
    void Drain() { drained_ = true; }

private:
    using UnitSlots = std::array<Slot, 16>;
    void StartUpload(uint8_t unit, uint8_t slotIndex, Slot& slot);

    std::vector<UnitSlots> units_;
    const SimMemWriter& memory_;
    SimUploadSink& sink_;
    Faults faults_;
    bool drained_ = false;
};
