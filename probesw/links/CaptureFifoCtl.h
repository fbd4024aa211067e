#pragma once

#include <cstdint>

class RegBlock;
struct CaptureFifo;
struct TransferParams;

// The capture FIFO read controller of one unit (memory area), which uploads
// the captures stored in one capture-FIFO slot.
//   0x70  control: bits 12-15 slot, bit 10 held while programming, bit 8
//         transfer flag, bit 11 start, bit 9 abort
//   0x71-0x74  first and last page; 0x75-0x77 info words - 1;
//   0x78-0x7A  sample words - 1; 0x7E/0x7F blocks - 1; 0x66/0x67 capture uuid
//   0x80  done, one bit per slot
class CaptureFifoCtl
{
public:
    explicit CaptureFifoCtl(RegBlock& regs) : regs_(regs) {}

    void SetUnit(uint8_t unit) { unit_ = unit; }
    // Programs the upload and starts it.
    void Program(const TransferParams& params, const CaptureFifo& fifo);
    bool IsDone(uint32_t slot);
    void Abort(uint32_t slot);

private:
    void SelectMemory();

    RegBlock& regs_;
    uint8_t unit_ = 0;
};
