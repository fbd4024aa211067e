/*
 * Simulates a register-driven controller that turns stored captures into uploads. Write latches
 * parameters into one of 16 slots per unit and starts or aborts an upload through StartUpload,
 * which combines the memory writer's record with the slot's sizes and hands the result to the
 * sink. Read then advances each running slot as a side effect of polling, so completion depends on
 * how often 0x80 is read.
 */
#include "platform/probe/SimFifoReader.h"

#include "platform/probe/SimMemWriter.h"

#include <algorithm>

void SimFifoReader::Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask)
{
    if (reg != 0x70 || area.unit >= units_.size())
        return; // 0x80 is read-only
    // Compares the stored register with the new value, so it has to run before regs[0x70] is
    // overwritten.
    const bool holdReleased = (area.regs[0x70] & 0x0400) && !(next & 0x0400);
    area.regs[0x70] = next;
    Slot& slot = units_[area.unit][next >> 12];
    const auto& r = area.regs;
    // The commit precedes the start check, so one write that releases bit 10 and sets bit 11
    // starts with the new parameters.
    if (holdReleased) {
        slot.first = r[0x71] | uint32_t(r[0x72] & 0x3FF) << 16;
        slot.last = r[0x73] | uint32_t(r[0x74] & 0x3FF) << 16;
        slot.infoWordsMinus1 = r[0x75] | uint64_t(r[0x76]) << 16 | uint64_t(r[0x77] & 7) << 32;
        slot.sampleWordsMinus1 = r[0x78] | uint64_t(r[0x79]) << 16 | uint64_t(r[0x7A] & 7) << 32;
        slot.blocksMinus1 = r[0x7E] | uint32_t(r[0x7F] & 0x3FF) << 16;
        slot.uuid = r[0x66] | uint32_t(r[0x67]) << 16;
        slot.flag = (next >> 8) & 1;
        ++slot.commits;
    }
    // Start and abort look only at bits this write really sets; a bit 11 left over in the stored
    // register does not start again.
    const uint16_t set = value & mask;
    if (set & 0x0800) {
        ++slot.starts;
        slot.running = true;
        slot.done = false;
        slot.pollsLeft = faults_.polls;
        StartUpload(area.unit, static_cast<uint8_t>(next >> 12), slot);
    }
    if ((set & 0x0200) && slot.running) {
        slot.running = false;
        sink_.Abort(*slot.upload);
        slot.done = true;
    }
}

void SimFifoReader::StartUpload(uint8_t unit, uint8_t slotIndex, Slot& slot)
{
    // A new start of a slot whose upload still runs ends that one first.
    if (slot.upload)
        sink_.Abort(*slot.upload);
    const SimCaptureRecord* record = memory_.Record(unit, slotIndex);
    const uint64_t captures = std::min<uint64_t>((slot.infoWordsMinus1 + 1) / 4, 1u << 20);
    // Example: infoWordsMinus1 = 7 gives 2 captures and sampleWordsMinus1 = 15 gives 128 bytes, so
    // each capture gets 64 bytes, or 128 with the flag set. Fewer than 4 info words give 0
    // captures, hence the divisor of at least 1.
    const uint64_t sampleBytes = slot.flag
                                     ? (slot.sampleWordsMinus1 + 1) * 8
                                     : (slot.sampleWordsMinus1 + 1) * 8 / std::max<uint64_t>(captures, 1);
    slot.upload =
        sink_.Start(slot.uuid, record ? *record : SimCaptureRecord{}, captures, sampleBytes, faults_.upload);
}

uint16_t SimFifoReader::Read(SimArea& area, uint8_t reg)
{
    if (reg != 0x80 || area.unit >= units_.size())
        return area.regs[reg];
    uint16_t bits = 0;
    UnitSlots& slots = units_[area.unit];
    for (std::size_t s = 0; s < slots.size(); ++s) {
        Slot& slot = slots[s];
        if (slot.running && !faults_.neverDone) {
            // With polls = 2, two reads count down and the third can mark the slot done and
            // already report its bit.
            if (slot.pollsLeft > 0) {
                --slot.pollsLeft;
            } else if (!drained_ || sink_.Finished(*slot.upload)) {
                slot.running = false;
                slot.done = true;
            }
        }
        if (slot.done)
            bits |= static_cast<uint16_t>(1u << s);
    }
    return bits;
}

SimFifoReader::Slot SimFifoReader::GetSlot(uint8_t unit, uint8_t slot) const
{
    return unit < units_.size() ? units_[unit][slot & 0xF] : Slot{};
}
