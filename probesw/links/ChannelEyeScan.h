#pragma once

#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/VelResStd.h"

#include <cstdint>
#include <vector>

class XcvrChannel;

// The eye scan of one receiving channel: the transceiver's eye-scan logic,
// programmed through the channel's DRP port, measures the grid one point at
// a time and the counts are normalised to error ratios in units of 2^-48.
// Step d is 2 for scan type 1 (high resolution), else 8; the grid has
// 2 * (32 / d) + 1 columns of x (0, -d, d, -2d, 2d, ... out to +-xMax) and
// 2 * (127 / d) + 1 rows of y (-yMax to yMax). A column is measured once,
// or twice (passes 0 and 1, summed) when the channel uses the DFE
// equaliser. Channel DRP: 0x003C control (15-10 run, 9 error detection, 8
// enable, 4-0 prescale), 0x0044-0x0048 / 0x00EC-0x00F0 qualifier and
// 0x0049-0x004D / 0x00F1-0x00F5 mask words, 0x004F horizontal offset,
// 0x0066 receiver width, 0x0097 vertical offset and pass, 0x0251 errors,
// 0x0252 samples, 0x0253 done and state. Unit area: 0x20 receiver control,
// 0x30 status, 0x36 PRBS counting.
class ChannelEyeScan
{
public:
    struct Record
    {
        int8_t x = 0; // in steps of d
        int8_t y = 0;
        uint64_t value = 0;
    };

    // Reads of the status register while waiting for the receiver, and of
    // the eye-scan status while waiting for the centre point, 1 ms apart.
    static constexpr int kRxPolls = 100;
    static constexpr int kDonePolls = 100;
    static constexpr int kCentreAttempts = 10;
    static constexpr int kLockUpdates = 100;

    // Points the DRP port at the channel's port and the register window at
    // its unit; nothing is written until Setup.
    ChannelEyeScan(const RegBlock& regs, const IpRegBlock& drp, XcvrChannel& channel, int32_t scanType);
    // Turns the eye-scan logic off and PRBS counting back on.
    ~ChannelEyeScan();
    ChannelEyeScan(const ChannelEyeScan&) = delete;
    ChannelEyeScan& operator=(const ChannelEyeScan&) = delete;

    // Prepares the eye-scan logic and checks the centre of the eye. A
    // critical result: the scan cannot run (the receiver did not come back,
    // or no measurement finished).
    VelResStd Setup();
    // Programs the current point and starts its measurement.
    void ProgramPoint();
    // One look at the measurement; true when a column is finished.
    bool Poll();
    // Moves to the next point; true when a column is finished.
    bool Advance();
    void RequestStop();
    // Every record's value to 0, the next record the first.
    void ClearRecords();

    // Error ratio of e errors in n samples (2^-48 units). n = 0 measured
    // nothing and counts as every bit in error (2^48).
    static uint64_t Value(uint16_t errors, uint16_t samples, uint8_t prescale, uint8_t width);

    XcvrChannel& Channel() const { return channel_; }
    bool IsComplete() const { return complete_; }
    bool IsStopped() const { return stopped_; }
    uint8_t Step() const { return step_; }
    uint8_t XSteps() const { return xSteps_; }
    uint8_t YSteps() const { return ySteps_; }
    int8_t X() const { return x_; }
    int8_t Y() const { return y_; }
    uint8_t Pass() const { return pass_; }
    uint8_t Passes() const { return passes_; }
    uint8_t Width() const { return width_; }
    uint8_t Index() const { return index_; }
    const std::vector<Record>& Records() const { return records_; }

private:
    void DrpWrite(uint16_t address, uint16_t value, uint16_t mask, bool first = true, bool last = true);
    uint16_t DrpRead(uint16_t address);
    void SetRun(bool run);
    // Waits for 0x30 bit 1 to read `set`; false when it never did.
    bool WaitRxInit(bool set);
    VelResStd CheckCentre();

    RegBlock regs_;
    IpRegBlock drp_;
    XcvrChannel& channel_;
    uint8_t index_ = 0;
    uint8_t passes_ = 0;
    uint8_t pass_ = 0;
    uint8_t prescale_ = 0;
    uint8_t step_;
    uint8_t xSteps_;
    uint8_t ySteps_;
    uint8_t xMax_;
    uint8_t yMax_;
    int8_t x_ = 0;
    int8_t y_;
    uint8_t width_ = 32;
    bool highRate_ = false;
    std::vector<Record> records_;
    bool complete_ = false;
    bool stopped_ = false;
};
