/*
 * Controls PRBS generation and checking through registers and keeps running totals of bits and
 * errors. Configure sets pattern, polarity and counting, Update adds fresh counter readings to the
 * totals, and Stop clears pattern, polarity and totals. SetWidthShift has to fit the user width
 * beforehand, because ReadCounter scales by it.
 */
#include "probesw/links/PrbsCtl.h"

#include "kcom/IbertPayloads.h"
#include "probesw/core/RegBlock.h"

namespace {

constexpr uint16_t kRxControl = 0x20;
constexpr uint16_t kTxControl = 0x24;
constexpr uint16_t kCounterControl = 0x36;
constexpr uint16_t kCounterHigh = 0x37;
constexpr uint16_t kCounterLow = 0x38;

constexpr uint16_t kCheckerOn = 0x0001;
constexpr uint16_t kRxInvert = 0x0002;
constexpr uint16_t kRxSelectHold = 0x1000;
constexpr uint16_t kRxSelectStrobe = 0x0100;
constexpr uint16_t kCounterReset = 0x4000;
constexpr uint16_t kInjectError = 0x0010;
constexpr uint16_t kTxSelectHold = 0x0400;
constexpr uint16_t kTxInvert = 0x4000;
constexpr uint16_t kCountErrors = 0x0001;
constexpr uint16_t kSnapshot = 0x0002;
constexpr uint16_t kCounting = 0x0004;
constexpr uint16_t kLocked = 0x8000;

void SetBit(RegBlock* regs, uint16_t reg, uint16_t bit, bool on)
{
    regs->Write(reg, on ? bit : 0, bit);
}

} // namespace

// Types outside 0 to 6 give 0, with which Configure switches counting off.
uint8_t PrbsCtl::SelectOf(int32_t prbsType)
{
    static constexpr uint8_t kSelects[] = {1, 2, 3, 4, 5, 9, 10};
    return prbsType >= 0 && prbsType < 7 ? kSelects[prbsType] : 0;
}

void PrbsCtl::SetWidthShift(uint8_t userWidth)
{
    // Finds the lowest set bit: 32 gives 5, 40 gives 3. Width 0 is kept out because the loop would
    // have no bit to stop at.
    uint8_t shift = 0;
    if (userWidth != 0)
        while (!(userWidth & (1u << shift)))
            ++shift;
    shift_ = shift;
}

void PrbsCtl::WriteTxSelect(uint8_t select)
{
    SetBit(regs_, kTxControl, kTxSelectHold, true);
    regs_->Write(kTxControl, select & 0xF, 0x100F); // bit 12 cleared with the select
    SetBit(regs_, kTxControl, kTxSelectHold, false);
}

void PrbsCtl::WriteRxSelect(uint8_t select)
{
    SetBit(regs_, kRxControl, kRxSelectHold, true);
    // Bit 8 is set together with the select in bits 4 to 7: select 3 writes 0x130.
    regs_->Write(kRxControl, static_cast<uint16_t>(((select & 0xF) | 0x10) << 4), 0x01F0);
    SetBit(regs_, kRxControl, kRxSelectHold, false);
}

void PrbsCtl::Configure(const IbertConfig& settings)
{
    const uint8_t select = SelectOf(settings.getPrbsType());
    // Written only on a change, so repeating a configuration does not select the running pattern
    // again.
    if ((regs_->Read(kTxControl) & 0xF) != select)
        WriteTxSelect(select);
    if (((regs_->Read(kRxControl) >> 4) & 0xF) != select)
        WriteRxSelect(select);
    SetBit(regs_, kCounterControl, kCounting, select != 0);
    SetBit(regs_, kRxControl, kCheckerOn, true);
    SetBit(regs_, kRxControl, kRxInvert, settings.getRxInvPolarity());
    SetBit(regs_, kTxControl, kTxInvert, settings.getTxInvPolarity());
    if (settings.getTxInjectError())
        SetBit(regs_, kTxControl, kInjectError, true);
    if (settings.getResetStats()) {
        // The totals restart with the hardware counters, or old counts would mix with new ones.
        SetBit(regs_, kRxControl, kCounterReset, true);
        bits_ = 0;
        errors_ = 0;
    }
}

uint64_t PrbsCtl::ReadCounter()
{
    const uint64_t high = regs_->Read(kCounterHigh);
    const uint64_t low = regs_->Read(kCounterLow);
    // High 1, low 2 and shift 5 give 65538 << 5 = 2097216.
    return ((high << 16) + low) << shift_;
}

void PrbsCtl::Update()
{
    SetBit(regs_, kRxControl, kRxSelectStrobe, true);
    SetBit(regs_, kCounterControl, kSnapshot, true);
    locked_ = (regs_->Read(kCounterControl) & kLocked) != 0;
    // This bit picks what the counter registers show, bits when clear and errors when set, so each
    // ReadCounter has to follow its own switch.
    SetBit(regs_, kCounterControl, kCountErrors, false);
    bits_ += ReadCounter();
    SetBit(regs_, kCounterControl, kCountErrors, true);
    errors_ += ReadCounter();
}

void PrbsCtl::Stop()
{
    SetBit(regs_, kTxControl, kTxInvert, false);
    regs_->Write(kRxControl, 0, kCheckerOn | kRxInvert);
    WriteTxSelect(0);
    WriteRxSelect(0);
    SetBit(regs_, kRxControl, kCounterReset, true);
    bits_ = 0;
    errors_ = 0;
}
