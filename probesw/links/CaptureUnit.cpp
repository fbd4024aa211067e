/*
 * Carries one capture from its configuration through the IP, the memory write and the upload.
 * Configure packs everything in memory, and ConfigureIp later writes it to the registers.
 * ReadIpStatus refreshes ipStatus_, which ReadStoredCaptures checks against the memory
 * controller's count to set stored_, and that count sizes the upload. Action changes state_ on
 * request, while the hardware operations leave state_ alone, so their caller has to move it with
 * setState. GetState combines state_, ipStatus_ and stored_ into the reported state.
 */
#include "probesw/links/CaptureUnit.h"

#include "kcom/CaptureUnitConfig.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/CaptureFifoCtl.h"
#include "probesw/links/CaptureIpAccess.h"
#include "probesw/links/ControlVector.h"
#include "probesw/links/Link.h"
#include "probesw/links/LinkCaptureInfo.h"
#include "probesw/links/MemWriteCtl.h"
#include "probesw/links/TriggerVector.h"

namespace {

// Also used for plain progress texts, because SendTexts drops a set that holds nothing critical.
constexpr StatusSeverity kCritical = StatusSeverity::Critical;

// Compared with the raw integer of the run payload, so the numbers are part of the message format
// and must not be reordered.
enum Action : int32_t
{
    kActionStart = 1,
    kActionUncondStart = 2,
    kActionStop = 3,
    kActionUpload = 4,
    kActionUploadStart = 5,
    kActionAbortUpload = 6,
    kActionDone = 7,
};

} // namespace

// Keeps a reference to the shared IP access, which must outlive the unit. The sender may be null,
// which SendTexts checks.
CaptureUnit::CaptureUnit(CaptureIpAccess& ipAccess)
    : ipAccess_(ipAccess), sender_(StatusMsgSender::Instance())
{
}

uint32_t CaptureUnit::LinkId() const
{
    return linkInfo_ ? linkInfo_->linkId : 0;
}

std::string CaptureUnit::DetailText() const
{
    return "LinkId=" + std::to_string(LinkId()) + ", CaptureUnit=" + std::to_string(index_);
}

std::string CaptureUnit::TextPrefix() const
{
    return "Link(" + std::to_string(LinkId()) + ")::Capture-Unit(" + std::to_string(index_) + "): ";
}

// StartMemWrite and StartTransfer test fifo_ themselves; the other users get slot 0 when no FIFO
// is set.
uint32_t CaptureUnit::Slot() const
{
    return fifo_ ? fifo_->slot : 0;
}

void CaptureUnit::StartTimer()
{
    // Start takes an address, and the local supplies one without needing an out-of-class
    // definition of the constant before C++17.
    const uint32_t timeout = kStopTimeoutMs;
    timer_.Start(&timeout);
}

// Touches no register. An unknown IP type only adds its critical message; the rest is still
// computed, so the caller must check the result before going on to ConfigureIp.
VelResStd CaptureUnit::Configure(const CaptureUnitConfig& payload)
{
    VelResStd result;
    index_ = static_cast<uint8_t>(payload.getIndex() & 0xFF);
    uuid_ = static_cast<uint32_t>(payload.getUuid());
    ipType_ = payload.getIpType();
    if (ipType_ == IpType::Default)
        triggerVector_ = TriggerVectorBuilder(payload).Build();
    else if (ipType_ == IpType::ExtendedWidth)
        triggerVector_ = ExtTriggerVectorBuilder(payload).Build();
    else
        result.AddMsg(ProbeStatus::CaptureUnknownIpType,
                      "Unable to configure IP due to unknown IP type value (" +
                          std::to_string(static_cast<uint32_t>(ipType_)) + ").",
                      kCritical);
    controlVector_ =
        ControlVectorBuilder(payload, ControlVectorBuilder::kMemorySize, ControlVectorBuilder::kWord).Build();
    const CaptureControlSettings& control = payload.GetCaptureControlSettings();
    // The field widths computed here decide StatusBytes(), by which ConfigureIp and ReadIpStatus
    // size their buffer, so Configure has to run before either.
    statusDecoder_ = CaptureStatusDecoder(ipType_, static_cast<uint32_t>(payload.getFifoDepth()),
                                          static_cast<uint64_t>(control.getSamplesPerCapture()),
                                          static_cast<uint32_t>(payload.getNrProbes()), 0x100000, 16, 256);
    memWriteParams_.Compute(payload);
    transferParams_.Compute(payload);
    transferParams_.infoBits = 0x100;
    return result;
}

// Stops at the first critical failure, which can leave the IP partly loaded; state_ is not changed
// either way. The load bit goes first: for unit 3 that is 0x10 in register 0x09.
VelResStd CaptureUnit::ConfigureIp()
{
    VelResStd result;
    result.Append(ipAccess_.WriteReg(NibbleReg(), static_cast<uint8_t>(kLoadBit << NibbleShift()), 0xFF));
    if (result.HasCritical())
        return result;
    result.Append(ipAccess_.WriteTriggerVector(index_, triggerVector_.data(),
                                               static_cast<uint32_t>(triggerVector_.size())));
    if (result.HasCritical())
        return result;
    result.Append(ipAccess_.WriteControlVector(index_, controlVector_.data(),
                                               static_cast<uint32_t>(controlVector_.size())));
    if (result.HasCritical())
        return result;
    statusBuffer_.assign(statusDecoder_.StatusBytes(), 0);
    // Unit in the upper four bits, slot modulo 16 in the lower four: unit 3 with slot 18 writes
    // 0x32.
    result.Append(ipAccess_.WriteReg(kFifoSelect, static_cast<uint8_t>((index_ << 4) | (Slot() % 16)), 0xFF));
    return result;
}

// The latch command must come before the port read, since the port delivers what was latched. If
// either access fails, ipStatus_ keeps its previous values and GetState goes on reporting them.
VelResStd CaptureUnit::ReadIpStatus()
{
    VelResStd result = ipAccess_.WriteReg(CaptureIpAccess::kCommand, CaptureIpAccess::kCmdLatchStatus, 0xFF);
    if (result.HasCritical())
        return result;
    statusBuffer_.resize(statusDecoder_.StatusBytes());
    result.Append(ipAccess_.ReadRegs(static_cast<uint8_t>(CaptureIpAccess::kControlPorts + index_),
                                     statusBuffer_.data(), static_cast<uint32_t>(statusBuffer_.size()), 0));
    if (!result.HasCritical())
        ipStatus_ = statusDecoder_.Decode(statusBuffer_);
    return result;
}

// Compares against ipStatus_, so ReadIpStatus should have run after the last capture ended.
// Without a controller the value is false and no message is added.
VelResVStd<bool> CaptureUnit::ReadStoredCaptures()
{
    VelResVStd<bool> result(false);
    if (!memWriteCtl_)
        return result;
    const uint32_t expected = static_cast<uint32_t>(ipStatus_.captureNr);
    uint32_t stored = 0;
    result.Take(memWriteCtl_->ReadStored(Slot(), stored));
    stored_ = stored;
    if (!result.getValue()) {
        // A count read before the write is done is discarded, so an upload cannot be sized by it.
        stored_ = 0;
        return result;
    }
    // The value stays true on a mismatch: 5 captures received and 4 stored give a finished write
    // plus a critical message, and stored_ remains 4.
    if (expected != stored_)
        result.AddMsg(ProbeStatus::MemWCtlTooFewCaptures,
                      "received=" + std::to_string(expected) + ", stored=" + std::to_string(stored_) +
                          ", CU=" + std::to_string(index_),
                      kCritical);
    return result;
}

// Does nothing, and reports nothing, unless both the controller and the FIFO are set.
void CaptureUnit::StartMemWrite()
{
    if (memWriteCtl_ && fifo_)
        memWriteCtl_->Program(memWriteParams_, *fifo_);
}

void CaptureUnit::AbortMemWrite()
{
    if (memWriteCtl_)
        memWriteCtl_->Abort(Slot());
}

// The uuid and the stored count are filled in just before programming, because the count is known
// only once ReadStoredCaptures has seen the write finish.
void CaptureUnit::StartTransfer()
{
    transferParams_.uuid = uuid_;
    transferParams_.Update(stored_);
    if (fifoCtl_ && fifo_)
        fifoCtl_->Program(transferParams_, *fifo_);
}

// Without a controller this stays false, so a caller that waits for it needs another way out.
bool CaptureUnit::IsTransferDone()
{
    return fifoCtl_ && fifoCtl_->IsDone(Slot());
}

void CaptureUnit::AbortTransfer()
{
    if (fifoCtl_)
        fifoCtl_->Abort(Slot());
}

// Unit 5 uses the upper half of register 0x0A, so a read of 0xB3 yields 0xB. A failed read yields
// 0, which looks like a valid nibble, so check the messages first.
VelResVStd<uint8_t> CaptureUnit::ReadIpState()
{
    VelResVStd<uint8_t> result(0);
    const VelResVStd<uint8_t> read = ipAccess_.ReadReg(NibbleReg());
    result.Append(read);
    if (!read.HasCritical())
        result.setValue(static_cast<uint8_t>((read.getValue() >> NibbleShift()) & 0xF));
    return result;
}

// Bit 0 means something else when read than when written: WriteReg sets it as the load bit, while
// a read returns the clock flag.
VelResStd CaptureUnit::CheckIpClock()
{
    VelResStd result;
    const VelResVStd<uint8_t> nibble = ReadIpState();
    result.Append(nibble);
    if (result.HasCritical())
        return result;
    if (nibble.getValue() & 1)
        result.AddMsg(ProbeStatus::CaptureIpClockNotToggling, "", kCritical);
    return result;
}

// The mask equals the value, so only the command bit is touched and the neighbour unit sharing the
// register is left alone: STOP for unit 3 is 0x40 with mask 0x40. A pending write returns success
// without any register access.
VelResStd CaptureUnit::WriteCommand(uint8_t bits, bool pending)
{
    const uint8_t bit = static_cast<uint8_t>(bits << NibbleShift());
    if (pending) {
        ipAccess_.SetPending(NibbleReg(), bit, bit);
        return VelResStd();
    }
    return ipAccess_.WriteReg(NibbleReg(), bit, bit);
}

// Clears the texts after sending, so the same set is not sent twice.
void CaptureUnit::SendTexts(VelResStd& texts) const
{
    if (!sender_ || !texts.HasCritical())
        return;
    sender_->SendTagged(static_cast<int32_t>(LinkId()), texts);
    texts.ClearMsgs();
}

// Allowed only from kLoaded; in any other state the request is refused and the unit goes to
// kStopped. Pending link errors are cleared and the clock is checked before the start bit is
// written, and a critical failure in either also ends in kStopped.
void CaptureUnit::Start(bool unconditional, bool sync, VelResVStd<uint64_t>& result)
{
    if (state_ != kLoaded) {
        state_ = kStopped;
        result.AddMsg(ProbeStatus::CaptureCfgNotLoaded, DetailText(), kCritical);
        return;
    }
    if (link_) {
        const VelResStd cleared = link_->ClearPendingErrors();
        result.Append(cleared);
        if (cleared.HasCritical()) {
            state_ = kStopped;
            return;
        }
    }
    const VelResStd clock = CheckIpClock();
    result.Append(clock);
    if (clock.HasCritical()) {
        state_ = kStopped;
        return;
    }
    const VelResStd write = WriteCommand(unconditional ? kUncondStartBit : kStartBit, sync);
    result.Append(write);
    // A failed write leaves the unit in kLoaded, so START can be requested again.
    if (write.HasCritical())
        return;
    state_ = kStarted;
    VelResStd texts;
    texts.AddText(TextPrefix() + "Capture(" + std::to_string(uuid_) + ")" +
                      (unconditional ? " unconditional START requested." : " START requested."),
                  kCritical);
    SendTexts(texts);
}

// Failures are returned as messages in the result, while progress texts are collected separately
// and go out through SendTexts. The value stays 0 except for an upload request.
VelResVStd<uint64_t> CaptureUnit::Action(const CaptureUnitRun& run)
{
    VelResVStd<uint64_t> result(0);
    const int32_t action = run.getAction();
    VelResStd texts;
    switch (action) {
    case kActionStart:
    case kActionUncondStart:
        Start(action == kActionUncondStart, run.getSync(), result);
        break;
    case kActionStop: {
        // STOP in any other state is ignored without a message.
        if (state_ != kCapturing)
            break;
        const VelResStd write = WriteCommand(kStopBit, run.getSync());
        result.Append(write);
        if (write.HasCritical())
            break;
        // state_ stays kCapturing; the flag and the running timer tell the code that steps the
        // unit that a stop is under way.
        stopFlag_ = 1;
        texts.AddText(TextPrefix() + "Capture(" + std::to_string(uuid_) + ") STOP requested.", kCritical);
        StartTimer();
        break;
    }
    // A stopped capture can be uploaded as well as a stored one. With stored_ at 0 there is
    // nothing to transfer, so the unit goes straight to kFinished and the result carries a
    // critical message.
    case kActionUpload:
        if (state_ == kStopped || state_ == kStored) {
            result.setValue(transferParams_.Size(stored_));
            if (stored_ != 0) {
                state_ = kUploadRequested;
            } else {
                result.AddMsg(ProbeStatus::CaptureNothingToUpload, DetailText(), kCritical);
                state_ = kFinished;
            }
        } else {
            result.AddMsg(ProbeStatus::CaptureNotReadyToUpload, DetailText(), kCritical);
        }
        break;
    case kActionUploadStart:
        if (state_ == kUploadRequested)
            state_ = kUploadStarted;
        else
            result.AddMsg(ProbeStatus::CaptureNothingToUpload, DetailText(), kCritical);
        break;
    case kActionAbortUpload:
        // In kUploadStarted a state change is enough. In kTransferring the controller has to be
        // aborted too, and state_ is left for the caller to move on. Other states,
        // kUploadRequested included, ignore the request.
        if (state_ == kUploadStarted) {
            state_ = kTransferAborted;
        } else if (state_ == kTransferring) {
            AbortTransfer();
            stopFlag_ = 1;
        }
        break;
    case kActionDone:
        // Stricter than the upload request: kStopped is not accepted here.
        if (state_ == kStored)
            state_ = kFinished;
        else
            result.AddMsg(ProbeStatus::CaptureNotReadyToUpload, DetailText(), kCritical);
        texts.AddText(TextPrefix() + "Capture(" + std::to_string(uuid_) + ") DONE.", kCritical);
        break;
    default:
        result.AddMsg(ProbeStatus::CaptureUnknownIpAction,
                      DetailText() + ", Action=" + std::to_string(action), kCritical);
        break;
    }
    SendTexts(texts);
    return result;
}

// Always returns a state object; an unknown IP or unit state is reported as Undefined together
// with a critical message.
VelResVStd<CaptureState> CaptureUnit::GetState() const
{
    using Reported = KComCaptureState;
    VelResVStd<CaptureState> result;
    CaptureState state;
    const CaptureIpStatus& ip = ipStatus_;
    Reported reported = Reported::Undefined;
    switch (state_) {
    case kLoading:
    case kLoaded:
        reported = Reported::Idle;
        break;
    case kStarted:
        // An IP state of 0 with complete or overflow set still counts as Running, since the IP has
        // left its idle condition.
        reported = ip.ipState > 0 || ip.complete || ip.overflow ? Reported::Running : Reported::Idle;
        break;
    case kCapturing:
        // The IP's own states 1 to 3 are the reported ones; its re-armed state 4 reads as 1.
        switch (ip.ipState) {
        case 0:
            reported = ip.complete || ip.overflow ? Reported::Running : Reported::Idle;
            break;
        case 1:
        case 4:
            reported = Reported::Running;
            break;
        case 2:
            reported = Reported::Triggered;
            break;
        case 3:
            reported = Reported::Storing;
            break;
        // The field is 3 bits wide, so 5 to 7 can arrive here.
        default:
            result.AddMsg(ProbeStatus::CaptureStateUndefined, "IP state=" + std::to_string(ip.ipState),
                          kCritical);
            break;
        }
        break;
    case kStoring:
        reported = Reported::Storing;
        break;
    case kStopped:
        reported = Reported::Stopped;
        break;
    case kStored:
        reported = Reported::Stored;
        break;
    case kUploadRequested:
    case kUploadStarted:
    case kTransferring:
        reported = Reported::Uploading;
        break;
    case kTransferAborted:
        reported = Reported::TransferAborted;
        break;
    case kFinished:
        reported = Reported::Finished;
        break;
    default:
        result.AddMsg(ProbeStatus::CaptureStateUndefined, "Probe state=" + std::to_string(state_), kCritical);
        break;
    }
    state.setState(reported);
    // Relies on the numeric order of State. From kStored (6) up the count is what reached memory;
    // kCapturing (3) to kStopped (5) report the IP's own counters; below that the fields keep
    // their defaults. A new state must be placed with these limits in mind.
    if (state_ >= kStored) {
        state.setCaptureNr(stored_);
        state.setSampleNr(0);
        state.setOverflow(ip.overflow != 0);
    } else if (state_ >= kCapturing) {
        state.setCaptureNr(static_cast<int64_t>(ip.captureNr));
        state.setSampleNr(static_cast<int64_t>(ip.sampleNr));
        state.setOverflow(ip.overflow != 0);
    }
    result.setValue(state);
    return result;
}
