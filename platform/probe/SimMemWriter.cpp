/*
 * Keeps sixteen storage slots per unit and lets register 0x40 choose the one that register traffic
 * reaches. A commit through 0x40 copies the parameter registers, which are plain registers of the
 * area, into the slot and restarts it. An abort or CompleteStorage then marks the slot done, and
 * Read builds the status words from the slot rather than from the register array.
 */
#include "platform/probe/SimMemWriter.h"

void SimMemWriter::Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask)
{
    if (reg != 0x40 || area.unit >= units_.size())
        return; // the status registers are read-only
    // Commits on the falling edge of bit 11, so this has to look at the old register before the
    // next line replaces it.
    const bool holdReleased = (area.regs[0x40] & 0x0800) && !(next & 0x0800);
    area.regs[0x40] = next;
    // Selected sees the new 0x40, so a write that releases bit 11 and changes bits 12-15 commits
    // to the newly selected slot.
    Slot& slot = units_[area.unit][Selected(area)];
    const auto& r = area.regs;
    if (holdReleased) {
        slot.first = r[0x42] | uint32_t(r[0x43] & 0x3FF) << 16;
        slot.last = r[0x44] | uint32_t(r[0x45] & 0x3FF) << 16;
        slot.pagesMinus1 = r[0x46] | uint32_t(r[0x47] & 0x3FF) << 16;
        slot.triggerOffset = r[0x55] | uint64_t(r[0x56]) << 16 | uint64_t(r[0x57] & 0x3F) << 32;
        ++slot.commits;
        slot.started = true;
        slot.done = false;
        slot.stored = 0;
    }
    // Tests the bits written, not next: a bit 10 left standing in the register does not abort
    // again on a later write that masks it out.
    if ((value & mask & 0x0400) && slot.started)
        slot.done = true;
}

uint16_t SimMemWriter::Read(SimArea& area, uint8_t reg)
{
    if (area.unit >= units_.size())
        return 0;
    const UnitSlots& slots = units_[area.unit];
    const Slot& slot = slots[Selected(area)];
    switch (reg) {
    case 0x4B: {
        uint16_t bits = 0;
        for (std::size_t s = 0; s < slots.size(); ++s)
            if (slots[s].fifoErrors)
                bits |= static_cast<uint16_t>(1u << s);
        return bits;
    }
    case 0x4C:
        return slot.fifoErrors;
    case 0x51:
        return static_cast<uint16_t>(slot.stored & 0xFFFF);
    case 0x52:
        // With 0x12345 stored in a slot both started and done, and bits 10-13 clear, 0x51 reads
        // 0x2345 and 0x52 reads 0xC001.
        return static_cast<uint16_t>(((slot.stored >> 16) & 0x3FF) | (area.regs[0x52] & 0x3C00) |
                                     (slot.started ? 0x4000 : 0) | (slot.done ? 0x8000 : 0));
    default:
        return area.regs[reg];
    }
}

SimMemWriter::Slot SimMemWriter::GetSlot(uint8_t unit, uint8_t slot) const
{
    return unit < units_.size() ? units_[unit][slot & 0xF] : Slot{};
}

void SimMemWriter::CompleteStorage(uint8_t unit, uint8_t slot, uint32_t stored)
{
    if (unit >= units_.size())
        return;
    Slot& s = units_[unit][slot & 0xF];
    s.stored = stored & 0x3FFFFFF;
    s.done = true;
}

void SimMemWriter::Store(uint8_t unit, uint8_t slot, const SimCaptureRecord& record, bool done,
                         uint32_t stored)
{
    if (unit >= units_.size())
        return;
    units_[unit][slot & 0xF].record = record;
    if (done)
        CompleteStorage(unit, slot, stored);
}

const SimCaptureRecord* SimMemWriter::Record(uint8_t unit, uint8_t slot) const
{
    return unit < units_.size() ? &units_[unit][slot & 0xF].record : nullptr;
}

void SimMemWriter::SetFifoErrors(uint8_t unit, uint8_t slot, uint16_t flags)
{
    if (unit < units_.size())
        units_[unit][slot & 0xF].fifoErrors = flags;
}
