/*
 * Measures one channel's eye as error ratios, point by point, through the DRP port and the unit's
 * registers. Setup must succeed first. ProgramPoint then starts a measurement, and a Poll that
 * finds it finished stores the ratio and either starts the next point of the column or returns
 * true. After that the caller takes the records, clears them and calls ProgramPoint for the next
 * column, unless the scan is complete. These steps share the position, pass and record index, so
 * their order matters.
 */
#include "probesw/links/ChannelEyeScan.h"

#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/links/PrbsCtl.h"
#include "probesw/links/SenderDelay.h"
#include "probesw/links/XcvrChannel.h"

#include <string>

namespace {

constexpr StatusSeverity kCritical = StatusSeverity::Critical;

// Unit area.
constexpr uint16_t kRxControl = 0x20;
constexpr uint16_t kStatus = 0x30;
constexpr uint16_t kCounterControl = 0x36;
constexpr uint16_t kRxReset = 0x0004;
constexpr uint16_t kDfeOff = 0x0800;
constexpr uint16_t kEyeScanSetup = 0x2000;
constexpr uint16_t kRxInit = 0x0002;
constexpr uint16_t kCounting = 0x0004;

// Channel DRP.
constexpr uint16_t kControl = 0x003C;
constexpr uint16_t kRun = 0xFC00;
constexpr uint16_t kRunStart = 0x0400;
constexpr uint16_t kErrorDetect = 0x0200;
constexpr uint16_t kEnable = 0x0100;
constexpr uint16_t kPrescale = 0x001F;
constexpr uint16_t kHorizontal = 0x004F;
constexpr uint16_t kWidth = 0x0066;
constexpr uint16_t kVertical = 0x0097;
constexpr uint16_t kErrors = 0x0251;
constexpr uint16_t kSamples = 0x0252;
constexpr uint16_t kScanStatus = 0x0253;

constexpr uint32_t kHighRate = 1000000000u; // 10 Gb/s in 10 b/s

// Needs bit 0 set and a state of 2 in bits 1 to 3, so the low four bits must read 5: 0x0005
// passes, 0x0003 (state 1) does not.
bool MeasurementDone(uint16_t status)
{
    return (status & 1) && ((status >> 1) & 7) == 2;
}

} // namespace

// Members initialise in the order the header declares them, so step_ must stay ahead of the sizes
// and limits derived from it. Step 8 gives 9 columns, 31 rows, xMax 32 and yMax 120; step 2 gives
// 33, 127, 32 and 126, which still fits the int8_t position.
ChannelEyeScan::ChannelEyeScan(const RegBlock& regs, const IpRegBlock& drp, XcvrChannel& channel,
                               int32_t scanType)
    : regs_(regs), drp_(drp), channel_(channel), step_(scanType == 1 ? 2 : 8),
      xSteps_(static_cast<uint8_t>(2 * (32 / step_) + 1)),
      ySteps_(static_cast<uint8_t>(2 * (127 / step_) + 1)), xMax_(static_cast<uint8_t>(step_ * (32 / step_))),
      yMax_(static_cast<uint8_t>(step_ * (127 / step_))), y_(static_cast<int8_t>(-yMax_)), records_(ySteps_)
{
    drp_.SetSelectors(channel.GetUnitIndex(), channel.GetQuadIndex(),
                      static_cast<uint8_t>(channel.GetLane() + 1));
    regs_.SelectArea(RegBlock::kUnitArea, channel.GetUnitIndex());
}

// Uses channel_, which is held by reference, so the channel must outlive the scan. Runs after a
// failed Setup too, which relies on it to take the enable bit back.
ChannelEyeScan::~ChannelEyeScan()
{
    DrpWrite(kControl, 0, kEnable);
    channel_.Select();
    regs_.Write(kCounterControl, kCounting, kCounting);
}

void ChannelEyeScan::DrpWrite(uint16_t address, uint16_t value, uint16_t mask, bool first, bool last)
{
    const uint8_t f = first ? 1 : 0;
    const uint8_t l = last ? 1 : 0;
    drp_.Write(&address, &value, &mask, &f, &l);
}

uint16_t ChannelEyeScan::DrpRead(uint16_t address)
{
    return drp_.Read(&address);
}

void ChannelEyeScan::SetRun(bool run)
{
    DrpWrite(kControl, run ? kRunStart : 0, kRun);
}

// Reads before sleeping, so a bit already in the wanted state costs no delay; a timeout takes
// about 100 ms.
bool ChannelEyeScan::WaitRxInit(bool set)
{
    const uint32_t ms = 1;
    const EmbSwDelay* delay = SenderDelay();
    for (int i = 0; i < kRxPolls; ++i) {
        if (((regs_.Read(kStatus) & kRxInit) != 0) == set)
            return true;
        EmbSwSleepMs(delay, &ms, 0);
    }
    return false;
}

// The error count is scaled by 2^48 before the division so that integer arithmetic keeps the
// fraction; a 16-bit count shifted by 48 just fits in 64 bits. With 1 error, 1 sample, prescale 0
// and width 32, measured is 64 and the result is 2^42.
uint64_t ChannelEyeScan::Value(uint16_t errors, uint16_t samples, uint8_t prescale, uint8_t width)
{
    const uint64_t measured = (uint64_t(samples) << (prescale + 1)) * width;
    if (measured == 0)
        return uint64_t(1) << 48;
    return (uint64_t(errors) << 48) / measured;
}

VelResStd ChannelEyeScan::Setup()
{
    VelResStd result;
    const std::string channelText = "Channel(" + std::to_string(channel_.GetCode()) + ")";
    channel_.Select();
    regs_.Write(kCounterControl, 0, kCounting);

    // No DRP read may fall inside a batch, which would discard the writes
    // still waiting in it: the enable goes out on its own, the writes before
    // the width read form one batch and those after it a second.
    DrpWrite(kControl, kEnable, kEnable);
    // The ready bit must be seen low while the request is set and high again once it is cleared.
    // The request is cleared before the outcome is tested, so a timeout does not leave it set.
    regs_.Write(kRxControl, kEyeScanSetup, kEyeScanSetup);
    const bool dropped = WaitRxInit(false);
    regs_.Write(kRxControl, 0, kEyeScanSetup);
    if (!dropped || !WaitRxInit(true)) {
        result.AddMsg(ProbeStatus::XcvrChannelInitFailed,
                      channelText + ": RX not initialised for the eye scan", kCritical);
        return result;
    }
    DrpWrite(kControl, kErrorDetect, kRun | kErrorDetect | kPrescale, true, false);
    for (uint16_t a = 0x0044; a <= 0x0048; ++a)
        DrpWrite(a, 0xFFFF, 0xFFFF, false, false);
    for (uint16_t a = 0x00EC; a <= 0x00F0; ++a)
        DrpWrite(a, 0xFFFF, 0xFFFF, false, a == 0x00F0);

    const uint16_t w = DrpRead(kWidth) & 3;
    DrpWrite(0x0049, 0xFFFF, 0xFFFF, true, false);
    width_ = w == 2 ? 64 : 32;
    // The words set to 0 from 0x004A to 0x004D cover as many bits as the receiver is wide: four
    // words for 64, two for 32.
    const uint16_t upper = w == 2 ? 0 : 0xFFFF;
    DrpWrite(0x004A, upper, 0xFFFF, false, false);
    DrpWrite(0x004B, upper, 0xFFFF, false, false);
    DrpWrite(0x004C, 0, 0xFFFF, false, false);
    DrpWrite(0x004D, 0, 0xFFFF, false, false);
    for (uint16_t a = 0x00F1; a <= 0x00F5; ++a)
        DrpWrite(a, 0xFFFF, 0xFFFF, false, false);
    DrpWrite(kVertical, 0, 0x0003, false, false);
    highRate_ = channel_.GetRxRate() > kHighRate;
    // 0x8000 is what ProgramPoint forms for x = 0 on a high-rate channel: bit 11 of the offset
    // field, shifted up by 4.
    DrpWrite(kHorizontal, highRate_ ? 0x8000 : 0, 0xFFF0, false, false);
    channel_.Select();
    // passes_ is the number of the last pass, not a count: 0 means one sweep per column, 1 means
    // two.
    passes_ = (regs_.Read(kRxControl) & kDfeOff) ? 0 : 1;
    pass_ = 0;
    // Ends the second batch with vertical offset and pass at 0. Together with the horizontal
    // offset of 0 this puts CheckCentre at the centre, although y_ already stands at -yMax_.
    DrpWrite(kVertical, 0, 0x07FC, false, true);

    result.Append(CheckCentre());
    return result;
}

// Measures the centre up to ten times and resets the receiver after each attempt that counted
// errors. The first count of 0 ends the check; errors still present after the last attempt do not
// make the result critical, so the scan goes ahead.
VelResStd ChannelEyeScan::CheckCentre()
{
    VelResStd result;
    const uint32_t ms = 1;
    const EmbSwDelay* delay = SenderDelay();
    for (int attempt = 0; attempt < kCentreAttempts; ++attempt) {
        channel_.Select();
        PrbsCtl& prbs = channel_.Prbs();
        // The wait for lock is bounded by the number of updates; the measurement starts whether or
        // not lock was reached.
        for (int i = 0; i < kLockUpdates && !prbs.IsLocked(); ++i)
            prbs.Update();
        SetRun(true);
        bool done = false;
        for (int i = 0; i < kDonePolls && !done; ++i) {
            done = MeasurementDone(DrpRead(kScanStatus));
            if (!done)
                EmbSwSleepMs(delay, &ms, 0);
        }
        SetRun(false);
        if (!done) {
            result.AddText("<EYESCAN>:: Channel(" + std::to_string(channel_.GetCode()) +
                               "): no eye-scan measurement finished. Eye scan not started.",
                           kCritical);
            return result;
        }
        if (DrpRead(kErrors) == 0)
            return result;
        channel_.Select();
        regs_.Write(kRxControl, kRxReset, kRxReset);
        const bool dropped = WaitRxInit(false);
        regs_.Write(kRxControl, 0, kRxReset);
        if (!dropped || !WaitRxInit(true)) {
            result.AddMsg(ProbeStatus::XcvrChannelInitFailed,
                          "Channel(" + std::to_string(channel_.GetCode()) +
                              "): RX not initialised after reset",
                          kCritical);
            return result;
        }
    }
    return result;
}

void ChannelEyeScan::ProgramPoint()
{
    // x = -8 masks to 0x7F8 and becomes 0x7F80, or 0xFF80 at the high rate. The vertical word
    // holds sign and magnitude instead: y = -8 in pass 1 gives 0x0200 + 0x0400 + 0x20 = 0x0620.
    const uint16_t horizontal = static_cast<uint16_t>((((highRate_ ? 1u : 0u) << 11) | (x_ & 0x7FF)) << 4);
    const int magnitude = y_ < 0 ? -y_ : y_;
    const uint16_t vertical =
        static_cast<uint16_t>((pass_ ? 0x0200 : 0) | (y_ < 0 ? 0x0400 : 0) | ((magnitude & 0x7F) << 2));
    DrpWrite(kHorizontal, horizontal, 0xFFF0, true, false);
    DrpWrite(kVertical, vertical, 0x07FC, false, false);
    // The start goes last in the batch, after both offsets, so the measurement begins at the new
    // position.
    DrpWrite(kControl, kRunStart, kRun, false, true);
    complete_ = false;
}

// Looks once and returns false without waiting while the measurement is under way. False also
// covers a finished point whose successor was started here; after true nothing is running.
bool ChannelEyeScan::Poll()
{
    if (!MeasurementDone(DrpRead(kScanStatus)))
        return false;
    SetRun(false);
    const uint16_t e = DrpRead(kErrors);
    const uint16_t n = DrpRead(kSamples);
    const uint64_t value = Value(e, n, prescale_, width_);
    DrpWrite(kControl, prescale_, kPrescale);
    if (index_ < records_.size()) {
        Record& record = records_[index_];
        // Added, not assigned, so pass 1 sums into the record of pass 0. This must happen before
        // Advance moves x_ and y_, and it lets the records keep describing the finished column
        // once X() is already the next one.
        record.value += value;
        record.x = static_cast<int8_t>(x_ / step_);
        record.y = static_cast<int8_t>(y_ / step_);
        ++index_;
    }
    if (!Advance()) {
        ProgramPoint();
        return false;
    }
    return true;
}

// Rows move fastest, then passes, then columns. y_ runs from -yMax_ in whole steps and so meets
// yMax_ exactly. A new pass rewinds index_ to reuse the records, while a finished column leaves
// index_ at the row count for the report; ClearRecords rewinds it.
bool ChannelEyeScan::Advance()
{
    if (y_ != yMax_) {
        y_ = static_cast<int8_t>(y_ + step_);
        return false;
    }
    if (pass_ != passes_) {
        ++pass_;
        index_ = 0;
        y_ = static_cast<int8_t>(-yMax_);
        return false;
    }
    if (x_ == xMax_) {
        complete_ = true;
        return true;
    }
    y_ = static_cast<int8_t>(-yMax_);
    pass_ = 0;
    // Goes out from the centre on alternating sides: with step 8, x runs 0, -8, 8, -16, 16, -24,
    // 24, -32, 32. The positive limit is therefore the last column, which the test above relies
    // on.
    x_ = static_cast<int8_t>(x_ < 0 ? -x_ : -(x_ + step_));
    return true;
}

void ChannelEyeScan::RequestStop()
{
    if (!complete_) {
        SetRun(false);
        complete_ = true;
    }
    // Set even when the scan had already completed; it changes how EyeScan reports the records, to
    // a single closing point.
    stopped_ = true;
}

void ChannelEyeScan::ClearRecords()
{
    for (Record& record : records_)
        record.value = 0;
    index_ = 0;
}
