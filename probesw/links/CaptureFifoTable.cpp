/*
 * Hands out capture slots, lowest free index first, and takes them back. The constructor fixes
 * each slot's index; Allocate and Release change just its region and used mark.
 */
#include "probesw/links/CaptureFifoTable.h"

#include "probesw/core/ProbeStatus.h"

CaptureFifoTable::CaptureFifoTable()
{
    for (uint32_t i = 0; i < kSlots; ++i)
        slots_[i].slot = i;
}

VelResVStd<uint32_t> CaptureFifoTable::Allocate(uint32_t first, uint32_t last)
{
    VelResVStd<uint32_t> result(0);
    for (CaptureFifo& fifo : slots_) {
        if (fifo.used)
            continue;
        fifo.first = first;
        fifo.last = last;
        fifo.used = 1;
        result.setValue(fifo.slot);
        return result;
    }
    // 0 is also a valid slot, so callers must check for the message and not the value.
    result.AddMsg(ProbeStatus::MemCFifoAllocateFailed, "", StatusSeverity::Critical);
    return result;
}

void CaptureFifoTable::Release(uint32_t index)
{
    if (index >= kSlots)
        return;
    slots_[index].first = 0;
    slots_[index].last = 0;
    slots_[index].used = 0;
}
