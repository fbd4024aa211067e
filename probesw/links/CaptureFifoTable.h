#pragma once

#include "probesw/core/VelResVStd.h"
#include "probesw/links/CaptureFifo.h"

#include <array>
#include <cstdint>

// The 16 capture-FIFO slots of one unit.
class CaptureFifoTable
{
public:
    static constexpr uint32_t kSlots = 16;

    CaptureFifoTable();

    // The lowest free slot gets the region; the value is its index. With every
    // slot used: value 0 and MemCFifoAllocateFailed (severity 4).
    VelResVStd<uint32_t> Allocate(uint32_t first, uint32_t last);
    // An index beyond the table changes nothing.
    void Release(uint32_t index);
    // Throws std::out_of_range beyond the table.
    CaptureFifo& At(uint32_t index) { return slots_.at(index); }

private:
    std::array<CaptureFifo, kSlots> slots_;
};
