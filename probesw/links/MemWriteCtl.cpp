/*
 * Writes capture parameters into a slot of the unit's memory write controller and reads back its
 * stored count and done state. The slot choice stays in register 0x40, so CheckDone answers for
 * the slot that Program, ReadStored or Abort picked last.
 */
#include "probesw/links/MemWriteCtl.h"

#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/MemWriteParams.h"
#include "probesw/links/RegHalves.h"

using RegHalves::Hi;
using RegHalves::Lo;
using RegHalves::Top;

void MemWriteCtl::SelectUnit()
{
    regs_.SelectArea(RegBlock::kUnitArea, unit_);
}

void MemWriteCtl::Program(const MemWriteParams& params, const CaptureFifo& fifo)
{
    SelectUnit();
    // The register takes pages - 1, so pages must be at least 1; 0 would wrap to 0xFFFFFFFF.
    const uint32_t pages = params.pages - 1;
    // Slot 3 gives 0x3000; the cast drops the upper bits of slots above 15.
    regs_.Write(0x40, static_cast<uint16_t>(fifo.slot << 12), 0xF000);
    regs_.Write(0x40, 0x800, 0x800);
    regs_.Write(0x42, Lo(fifo.first), 0xFFFF);
    // Bit 8 of the high halves keeps its value.
    regs_.Write(0x43, Hi(fifo.first), 0x2FF);
    regs_.Write(0x44, Lo(fifo.last), 0xFFFF);
    regs_.Write(0x45, Hi(fifo.last), 0x2FF);
    regs_.Write(0x46, Lo(pages), 0xFFFF);
    regs_.Write(0x47, Hi(pages), 0x3FF);
    regs_.Write(0x55, Lo(params.triggerOffset), 0xFFFF);
    regs_.Write(0x56, Hi(params.triggerOffset), 0xFFFF);
    regs_.Write(0x57, Top(params.triggerOffset), 0x3F);
    regs_.Write(0x40, 0, 0x800);
}

VelResVStd<bool> MemWriteCtl::ReadStored(uint32_t slot, uint32_t& stored)
{
    SelectUnit();
    regs_.Write(0x40, static_cast<uint16_t>(slot << 12), 0xF000);
    const uint32_t low = regs_.Read(0x51);
    const uint32_t high = regs_.Read(0x52) & 0x3FF;
    // High 0x2 and low 0x10 give 0x20010.
    stored = high << 16 | low;
    return CheckDone();
}

VelResVStd<bool> MemWriteCtl::CheckDone()
{
    SelectUnit();
    const uint16_t status = regs_.Read(0x52);
    VelResVStd<bool> result(false);
    if (status & 0x8000)
        result.setValue(true);
    else if (!(status & 0x4000))
        result.AddMsg(ProbeStatus::MemWCtlDoneNotStarted, "", StatusSeverity::Critical);
    return result;
}

void MemWriteCtl::Abort(uint32_t slot)
{
    SelectUnit();
    regs_.Write(0x40, static_cast<uint16_t>(slot << 12), 0xF000);
    regs_.Write(0x40, 0x400, 0x400);
}
