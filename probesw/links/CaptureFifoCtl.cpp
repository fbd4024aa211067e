/*
 * Programs, starts, polls and aborts the upload of a capture slot. Each public operation selects
 * the unit's memory area first, so it does not depend on the area used before. SetUnit only stores
 * the unit; the next operation applies it.
 */
#include "probesw/links/CaptureFifoCtl.h"

#include "probesw/core/RegBlock.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/RegHalves.h"
#include "probesw/links/TransferParams.h"

using RegHalves::Hi;
using RegHalves::Lo;
using RegHalves::Top;

void CaptureFifoCtl::SelectMemory()
{
    regs_.SelectArea(RegBlock::kMemoryArea, unit_);
}

void CaptureFifoCtl::Program(const TransferParams& params, const CaptureFifo& fifo)
{
    SelectMemory();
    // The registers take count - 1, so 1 is written as 0 and each count must be at least 1.
    const uint64_t info = params.infoWords - 1;
    const uint64_t samples = params.sampleWords - 1;
    const uint32_t blocks = params.blocks - 1;
    regs_.Write(0x70, static_cast<uint16_t>(fifo.slot << 12), 0xF000);
    regs_.Write(0x70, 0x400, 0x400);
    regs_.Write(0x70, static_cast<uint16_t>(params.flag << 8), 0x100);
    regs_.Write(0x71, Lo(fifo.first), 0xFFFF);
    regs_.Write(0x72, Hi(fifo.first), 0x2FF);
    regs_.Write(0x73, Lo(fifo.last), 0xFFFF);
    regs_.Write(0x74, Hi(fifo.last), 0x2FF);
    regs_.Write(0x75, Lo(info), 0xFFFF);
    regs_.Write(0x76, Hi(info), 0xFFFF);
    regs_.Write(0x77, Top(info), 0x7);
    regs_.Write(0x78, Lo(samples), 0xFFFF);
    regs_.Write(0x79, Hi(samples), 0xFFFF);
    regs_.Write(0x7A, Top(samples), 0x7);
    regs_.Write(0x7E, Lo(blocks), 0xFFFF);
    regs_.Write(0x7F, Hi(blocks), 0x3FF);
    regs_.Write(0x66, Lo(params.uuid), 0xFFFF);
    regs_.Write(0x67, Hi(params.uuid), 0xFFFF);
    // Bit 10 drops after the last parameter and the start bit follows, so an upload cannot start
    // on a half-written set.
    regs_.Write(0x70, 0, 0x400);
    regs_.Write(0x70, 0x800, 0x800);
}

bool CaptureFifoCtl::IsDone(uint32_t slot)
{
    SelectMemory();
    return slot < 16 && (regs_.Read(0x80) & (1u << slot));
}

void CaptureFifoCtl::Abort(uint32_t slot)
{
    SelectMemory();
    // The abort bit names no slot, so the slot field must be set first.
    regs_.Write(0x70, static_cast<uint16_t>(slot << 12), 0xF000);
    regs_.Write(0x70, 0x200, 0x200);
}
