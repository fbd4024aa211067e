#pragma once

#include <cstdint>

class IbertConfig;
class RegBlock;

// The PRBS generator and checker of one transceiver channel and its
// accumulated bit and error counts. Acts on the channel selected last in the
// channel's register window.
class PrbsCtl
{
public:
    explicit PrbsCtl(RegBlock* regs) : regs_(regs) {}

    // The hardware counts words of the user data width: counts are
    // multiplied by 2^(trailing zero bits of the width).
    void SetWidthShift(uint8_t userWidth);
    void Configure(const IbertConfig& settings);
    // Snapshot of both counters, added to the totals.
    void Update();
    void Stop();

    bool IsLocked() const { return locked_; }
    uint64_t Bits() const { return bits_; }
    uint64_t Errors() const { return errors_; }
    uint8_t Shift() const { return shift_; }

    // Select value written to the transceiver for a pattern of the RPC
    // schema's PrbsType (0 = off for any other value).
    static uint8_t SelectOf(int32_t prbsType);

private:
    void WriteTxSelect(uint8_t select);
    void WriteRxSelect(uint8_t select);
    uint64_t ReadCounter();

    bool locked_ = false;
    uint8_t shift_ = 0;
    uint64_t bits_ = 0;
    uint64_t errors_ = 0;
    RegBlock* regs_;
};
