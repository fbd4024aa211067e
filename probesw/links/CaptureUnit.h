#pragma once

#include "kcom/CapturePayloads.h"
#include "probesw/core/FpgaTimerSw.h"
#include "probesw/core/VelResVStd.h"
#include "probesw/links/CaptureStatusDecoder.h"
#include "probesw/links/MemWriteParams.h"
#include "probesw/links/TransferParams.h"

#include <cstdint>
#include <string>
#include <vector>

class CaptureFifoCtl;
class CaptureIpAccess;
class CaptureUnitConfig;
class Link;
class MemWriteCtl;
class StatusMsgSender;
struct CaptureFifo;
struct LinkCaptureInfo;

// One configured capture on one capture unit of a link's capture IP. The
// command handler configures it and hands it to the link's capture queue,
// which steps it once per main-loop cycle; the server's run actions move it
// on request. Internal states:
//   0 loading the IP  1 loaded  2 started  3 capturing  4 storing
//   5 stopped (after a stop, an overflow or a time-out)  6 stored
//   7 upload requested  8 upload started  9 transferring
//   10 transfer aborted  11 finished
// It reaches the capture IP through the queue's IP access (control nibble of
// unit n: bits 4 * (n mod 2).. of IP register 8 + n / 2; bit 0 loaded, 1
// START, 2 STOP, 3 unconditional START), the probe memory through its
// unit's memory write controller and the host through the unit's capture
// FIFO controller. Probe-software thread only.
class CaptureUnit
{
public:
    enum State : uint32_t
    {
        kLoading = 0,
        kLoaded = 1,
        kStarted = 2,
        kCapturing = 3,
        kStoring = 4,
        kStopped = 5,
        kStored = 6,
        kUploadRequested = 7,
        kUploadStarted = 8,
        kTransferring = 9,
        kTransferAborted = 10,
        kFinished = 11,
    };
    static constexpr uint32_t kStopTimeoutMs = 100;
    static constexpr uint8_t kNibbleRegs = 0x08;
    static constexpr uint8_t kFifoSelect = 0x30;
    static constexpr uint8_t kLoadBit = 1;
    static constexpr uint8_t kStartBit = 2;
    static constexpr uint8_t kStopBit = 4;
    static constexpr uint8_t kUncondStartBit = 8;

    explicit CaptureUnit(CaptureIpAccess& ipAccess);
    CaptureUnit(const CaptureUnit&) = delete;
    CaptureUnit& operator=(const CaptureUnit&) = delete;

    // Packs the vectors and the controller parameters. An unknown IP type
    // leaves the trigger vector as it was (CaptureUnknownIpType).
    VelResStd Configure(const CaptureUnitConfig& payload);
    void SetFifo(CaptureFifo* fifo) { fifo_ = fifo; }
    void SetLinkInfo(const LinkCaptureInfo* info) { linkInfo_ = info; }
    void SetMemWriteCtl(MemWriteCtl* ctl) { memWriteCtl_ = ctl; }
    void SetFifoCtl(CaptureFifoCtl* ctl) { fifoCtl_ = ctl; }
    void SetLink(Link* link) { link_ = link; }

    // A run action (1 START, 2 unconditional START, 3 STOP, 4 upload, 5
    // upload start, 6 abort upload, 7 DONE); the value is the upload size in
    // bytes for action 4, else 0. With sync, START and STOP bits wait in the
    // IP access until the queue's synchronised start.
    VelResVStd<uint64_t> Action(const CaptureUnitRun& run);
    // The reported state, from the last IP status read (no register access).
    VelResVStd<CaptureState> GetState() const;

    // --- the operations of the queue's steps ---
    VelResStd ConfigureIp();
    VelResStd ReadIpStatus();
    // Value: the memory write is done. A done write whose count differs from
    // the IP's capture count adds MemWCtlTooFewCaptures.
    VelResVStd<bool> ReadStoredCaptures();
    void StartMemWrite();
    void AbortMemWrite();
    void StartTransfer();
    bool IsTransferDone();
    void AbortTransfer();
    // The unit's nibble of its control register is bit 0 "not toggling".
    VelResStd CheckIpClock();
    VelResVStd<uint8_t> ReadIpState();
    // A masked write of command bits to the unit's nibble, or kept pending.
    VelResStd WriteCommand(uint8_t bits, bool pending);

    uint32_t getUuid() const { return uuid_; }
    uint8_t getIndex() const { return index_; }
    IpType getIpType() const { return ipType_; }
    uint32_t getState() const { return state_; }
    void setState(uint32_t state) { state_ = state; }
    uint8_t getStopRequest() const { return stopRequest_; }
    void setStopRequest(uint8_t v) { stopRequest_ = v; }
    uint8_t getStopFlag() const { return stopFlag_; }
    void setStopFlag(uint8_t v) { stopFlag_ = v; }
    uint32_t getStored() const { return stored_; }
    const CaptureIpStatus& getIpStatus() const { return ipStatus_; }
    CaptureFifo* getFifo() const { return fifo_; }
    const LinkCaptureInfo* getLinkInfo() const { return linkInfo_; }
    Link* getLink() const { return link_; }
    FpgaTimerSw& Timer() { return timer_; }
    void StartTimer();
    uint32_t LinkId() const;
    const std::vector<uint8_t>& TriggerVector() const { return triggerVector_; }
    const std::vector<uint8_t>& ControlVector() const { return controlVector_; }
    // "LinkId=<link>, CaptureUnit=<index>": the detail of the unit's codes.
    std::string DetailText() const;
    // "Link(<link>)::Capture-Unit(<index>): "
    std::string TextPrefix() const;

private:
    uint8_t NibbleShift() const { return static_cast<uint8_t>(4 * (index_ % 2)); }
    uint8_t NibbleReg() const { return static_cast<uint8_t>(kNibbleRegs + index_ / 2); }
    uint32_t Slot() const;
    void SendTexts(VelResStd& texts) const;
    void Start(bool unconditional, bool sync, VelResVStd<uint64_t>& result);

    uint8_t index_ = 0xFF;
    uint32_t uuid_ = 0;
    IpType ipType_ = IpType::Default;
    std::vector<uint8_t> triggerVector_;
    std::vector<uint8_t> controlVector_;
    CaptureFifo* fifo_ = nullptr;
    const LinkCaptureInfo* linkInfo_ = nullptr;
    uint32_t state_ = kLoading;
    uint8_t stopRequest_ = 0;
    uint8_t stopFlag_ = 0;
    MemWriteParams memWriteParams_;
    MemWriteCtl* memWriteCtl_ = nullptr;
    CaptureIpAccess& ipAccess_;
    CaptureStatusDecoder statusDecoder_;
    std::vector<uint8_t> statusBuffer_;
    CaptureIpStatus ipStatus_;
    uint32_t stored_ = 0;
    TransferParams transferParams_;
    CaptureFifoCtl* fifoCtl_ = nullptr;
    FpgaTimerSw timer_;
    Link* link_ = nullptr;
    StatusMsgSender* sender_;
};
