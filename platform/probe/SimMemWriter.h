#pragma once

#include "platform/probe/SimCaptureIp.h"
#include "platform/probe/SimPart.h"

#include <array>
#include <cstdint>
#include <vector>

// The memory write controller of every unit (probe-unit registers 0x40-0x57),
// which stores a capture into the pages of one capture-FIFO slot.
// 0x40: bits 12-15 select the slot (also for the reads of 0x4C, 0x51 and
// 0x52), bit 11 is held while the slot's parameters are written, bit 10
// aborts. Releasing bit 11 commits 0x42-0x47 and 0x55-0x57 to the selected
// slot and starts its storage (0x52 bit 14). An abort ends the storage with
// the count stored so far (done, 0x52 bit 15); so does CompleteStorage, which
// stands for the capture IP finishing. 0x51 and 0x52 bits 0-9 hold the
// stored count; bits 10-13 of 0x52 read whatever was poked there.
// 0x4B has bit s set while slot s has FIFO error flags, 0x4C holds the flags
// of the selected slot. What the capture IP stored keeps its record in the
// slot (the probe memory's content), for the read controller's upload.
class SimMemWriter : public SimPart
{
public:
    struct Slot
    {
        uint32_t first = 0;         // 0x42 | (0x43 & 0x3FF) << 16, pages
        uint32_t last = 0;          // 0x44 | (0x45 & 0x3FF) << 16
        uint32_t pagesMinus1 = 0;   // 0x46 | (0x47 & 0x3FF) << 16
        uint64_t triggerOffset = 0; // 0x55 | 0x56 << 16 | (0x57 & 0x3F) << 32
        uint32_t commits = 0;       // parameter sets committed
        bool started = false;
        bool done = false;
        uint32_t stored = 0; // 26 bits
        uint16_t fifoErrors = 0;
        SimCaptureRecord record; // what the capture IP stored
    };

    explicit SimMemWriter(std::size_t units) : units_(units) {}

    bool Owns(uint8_t kind, uint8_t reg) const override
    {
        return kind == SimArea::kUnit &&
               (reg == 0x40 || reg == 0x4B || reg == 0x4C || reg == 0x51 || reg == 0x52);
    }
    void Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask) override;
    uint16_t Read(SimArea& area, uint8_t reg) override;

    Slot GetSlot(uint8_t unit, uint8_t slot) const;
    void CompleteStorage(uint8_t unit, uint8_t slot, uint32_t stored);
    // The capture IP wrote a capture unit's captures into the slot; done:
    // the controller heard the end (the count as stored).
    void Store(uint8_t unit, uint8_t slot, const SimCaptureRecord& record, bool done, uint32_t stored);
    const SimCaptureRecord* Record(uint8_t unit, uint8_t slot) const;
    void SetFifoErrors(uint8_t unit, uint8_t slot, uint16_t flags);

private:
    using UnitSlots = std::array<Slot, 16>;
    static uint8_t Selected(const SimArea& area) { return static_cast<uint8_t>(area.regs[0x40] >> 12); }

    std::vector<UnitSlots> units_;
};
