#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstdint>

class RegBlock;
struct CaptureFifo;
struct MemWriteParams;

// The memory write controller of one unit (probe-unit area), which stores a
// capture into the pages of one capture-FIFO slot.
//   0x40  control: bits 12-15 slot, bit 11 held while the slot's parameters
//         are written, bit 10 abort
//   0x42/0x43, 0x44/0x45  first and last page (high halves under 0x2FF)
//   0x46/0x47  pages - 1; 0x55-0x57  trigger offset
//   0x51/0x52  stored captures (0x51 bits 0-15, 0x52 bits 0-9); 0x52 bit 15
//         done, bit 14 started
class MemWriteCtl
{
public:
    explicit MemWriteCtl(RegBlock& regs) : regs_(regs) {}

    void SetUnit(uint8_t unit) { unit_ = unit; }
    void Program(const MemWriteParams& params, const CaptureFifo& fifo);
    // Value: done; stored receives the count of stored captures (26 bits).
    VelResVStd<bool> ReadStored(uint32_t slot, uint32_t& stored);
    // Of the slot last selected. Neither done nor started: MemWCtlDoneNotStarted.
    VelResVStd<bool> CheckDone();
    // Bit 10 of 0x40 is left set.
    void Abort(uint32_t slot);

private:
    void SelectUnit();

    RegBlock& regs_;
    uint8_t unit_ = 0;
};
