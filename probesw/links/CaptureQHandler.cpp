/*
 * Owns the capture units by uuid and moves each one through its states, from loading over
 * capturing and storing to the upload. Run first turns queued events into stop requests and upload
 * aborts, then gives each unit one Step. An event handler therefore only marks a capture to be
 * stopped, and the unit's own Step carries the stop out. State changes and failures go out through
 * sender_, which may be null.
 */
#include "probesw/links/CaptureQHandler.h"

#include "kcom/KComMessages.h"
#include "probesw/core/EventQueue.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/Link.h"
#include "probesw/links/LinkCaptureInfo.h"

#include <algorithm>

namespace {

constexpr StatusSeverity kCritical = StatusSeverity::Critical;

// False for a capture without link info, so events pass such a capture by.
bool OnUnit(const CaptureUnit& unit, const Event& event)
{
    return unit.getLinkInfo() && unit.getLinkInfo()->unitIndex == event.unit;
}

bool OnLane(const CaptureUnit& unit, const Event& event)
{
    const LinkCaptureInfo* info = unit.getLinkInfo();
    if (!info || !info->channelCodes)
        return false;
    // For lane events, event.index holds a lane code, not a position in the list.
    const std::vector<uint8_t>& lanes = *info->channelCodes;
    return std::find(lanes.begin(), lanes.end(), event.index) != lanes.end();
}

bool OnSlot(const CaptureUnit& unit, const Event& event)
{
    // Here event.index is a slot number. A capture that has no slot does not match.
    return unit.getFifo() && unit.getFifo()->slot == event.index;
}

} // namespace

CaptureQHandler::CaptureQHandler(IpHwAccess& ipHwAccess)
    : ipAccess_(ipHwAccess), sender_(StatusMsgSender::Instance())
{
}

void CaptureQHandler::SendNow(uint32_t uuid, VelResStd& msgs)
{
    if (!sender_ || msgs.MsgCount() == 0)
        return;
    sender_->SendTagged(static_cast<int32_t>(uuid), msgs);
    // Cleared once sent, so the caller cannot report the same messages twice. Without a sender
    // they stay in msgs.
    msgs.ClearMsgs();
}

void CaptureQHandler::SetIpTarget(uint8_t unitIndex, uint8_t linkIdLow, uint8_t ipAccessChannel)
{
    ipAccess_.SetTarget(IpTarget{unitIndex, linkIdLow, ipAccessChannel});
    // The vector writes use the mode left in access_, so it is set here to keep their bytes going
    // to one port address.
    ipAccess_.Access().setMode(0);
}

VelResStd CaptureQHandler::AddCapture(std::unique_ptr<CaptureUnit> unit)
{
    VelResStd result;
    const uint32_t uuid = unit->getUuid();
    // Checked before the move: on a duplicate the new unit is destroyed on return and the capture
    // already held stays as it was.
    if (units_.count(uuid) != 0) {
        result.AddMsg(ProbeStatus::CaptureDuplicateUuid, "UUID=" + std::to_string(uuid), kCritical);
        return result;
    }
    units_.emplace(uuid, std::move(unit));
    return result;
}

CaptureUnit* CaptureQHandler::FindCaptureUnit(uint32_t uuid) const
{
    auto it = units_.find(uuid);
    return it == units_.end() ? nullptr : it->second.get();
}

VelResStd CaptureQHandler::DeleteCapture(uint32_t uuid)
{
    VelResStd result;
    auto it = units_.find(uuid);
    if (it == units_.end()) {
        result.AddMsg(ProbeStatus::CaptureUuidNotFound, "UUID=" + std::to_string(uuid), kCritical);
        result.AddText("Unable delete requested capture. Capture not found.", kCritical);
        return result;
    }
    CaptureUnit& unit = *it->second;
    VelResStd stops;
    // Hardware that is still working must be stopped before the unit goes away. Up to kStoring
    // that is the IP and the memory write, during an upload just the transfer.
    switch (unit.getState()) {
    case CaptureUnit::kStarted:
    case CaptureUnit::kCapturing:
    case CaptureUnit::kStoring:
        stops.Append(unit.WriteCommand(CaptureUnit::kStopBit, false));
        unit.AbortMemWrite();
        break;
    case CaptureUnit::kTransferring:
        unit.AbortTransfer();
        break;
    default:
        break;
    }
    VelResStd text;
    text.AddText("Link(" + std::to_string(unit.LinkId()) + ")::Capture-Unit(" +
                     std::to_string(unit.getIndex()) + "): Capture(" + std::to_string(uuid) + ") deleted.",
                 kCritical);
    SendNow(unit.LinkId(), text);
    // A failed stop is worth a word, but the capture is gone all the same.
    if (stops.MsgCount() != 0) {
        VelResStd copy = stops;
        SendNow(unit.LinkId(), copy);
    }
    // Erased last, because unit refers to the object that this destroys.
    units_.erase(it);
    return result;
}

VelResVStd<CaptureQHandler::IpClockStatus> CaptureQHandler::GetIpClockStatus(uint8_t captureUnit)
{
    VelResVStd<IpClockStatus> result(kClockNotToggling);
    // Two capture units share a register: unit 5 is found in register kNibbleRegs + 2, bits 4 to
    // 7.
    const VelResVStd<uint8_t> read =
        ipAccess_.ReadReg(static_cast<uint8_t>(CaptureUnit::kNibbleRegs + captureUnit / 2));
    result.Append(read);
    if (read.HasCritical())
        return result;
    const uint8_t nibble = static_cast<uint8_t>((read.getValue() >> (4 * (captureUnit % 2))) & 0xF);
    // Bit 0 outranks bit 1: a nibble of 3 gives kClockNotToggling, 2 gives kClockTooFast and 4
    // gives kClockOk. A failed read also yields kClockNotToggling, so callers must look at the
    // messages to tell the two apart.
    result.setValue(nibble & 1 ? kClockNotToggling : nibble & 2 ? kClockTooFast : kClockOk);
    return result;
}

VelResStd CaptureQHandler::StartSynchronised()
{
    // The held-back values must be in the registers before the start command. After a critical
    // failure no start is given, and since the flush empties the pending map, the values must be
    // set again before another try.
    VelResStd result = ipAccess_.FlushPending();
    if (result.HasCritical())
        return result;
    result.Append(ipAccess_.WriteReg(CaptureIpAccess::kCommand, CaptureIpAccess::kCmdSyncStart, 0xFF));
    return result;
}

VelResVStd<std::vector<uint32_t>> CaptureQHandler::GetActiveCaptures() const
{
    VelResVStd<std::vector<uint32_t>> result;
    for (const auto& entry : units_) {
        const uint32_t state = entry.second->getState();
        // A capture in kStarted is left out, as its IP has not yet been seen running.
        if (state == CaptureUnit::kCapturing || state == CaptureUnit::kStoring)
            result.getValue().push_back(entry.first);
    }
    return result;
}

VelResMsg CaptureQHandler::Run(EventQueue& events)
{
    VelResMsg result(0, 0);
    if (!events.Empty())
        result.Append(HandleEvents(events));
    if (units_.empty())
        return result;
    for (auto& entry : units_) {
        CaptureUnit& unit = *entry.second;
        // Rebuilt for each unit, because the error messages added in Step take their text from
        // detail_.
        detail_.str("");
        detail_ << "LinkId=" << unit.LinkId() << ", CaptureUnit=" << static_cast<uint32_t>(unit.getIndex());
        VelResMsg progress(0, 0);
        Step(unit, result, progress);
        if (progress.HasCritical()) {
            progress.setUuid(static_cast<int32_t>(unit.LinkId()));
            if (sender_)
                sender_->SendMsgs(progress);
        }
        // Sent and reset per unit, so that a failure is tagged with its own link and does not make
        // the next unit's kLoading check fail. Results without a critical entry pile up and go
        // back to the caller.
        if (result.HasCritical()) {
            result.setUuid(static_cast<int32_t>(unit.LinkId()));
            if (sender_)
                sender_->SendMsgs(result);
            result = VelResMsg(0, 0);
        }
    }
    return result;
}

void CaptureQHandler::Step(CaptureUnit& unit, VelResMsg& result, VelResMsg& progress)
{
    // A call handles just the state it finds, so a capture needs several Run calls to get through.
    // kLoaded and kStored have no case here: the unit rests in them until something other than
    // Step moves it on.
    switch (unit.getState()) {
    case CaptureUnit::kLoading:
        result.Append(unit.ConfigureIp());
        if (result.HasCritical()) {
            result.AddMsg(ProbeStatus::CaptureIpCfgFailed, detail_.str(), kCritical);
            unit.setState(CaptureUnit::kFinished);
        } else {
            // The memory side is started before the state becomes kLoaded, so whoever sees kLoaded
            // finds the memory write already set going.
            unit.StartMemWrite();
            unit.setState(CaptureUnit::kLoaded);
        }
        break;
    case CaptureUnit::kStarted: {
        const VelResStd read = unit.ReadIpStatus();
        result.Append(read);
        const CaptureIpStatus& ip = unit.getIpStatus();
        // A short capture can be over between two polls. Testing complete and overflow as well
        // keeps it from hanging in kStarted when ipState reads 0 again.
        if (!read.HasCritical() && (ip.ipState > 0 || ip.complete || ip.overflow)) {
            unit.setState(CaptureUnit::kCapturing);
            SendCaptureState(unit);
        }
        break;
    }
    case CaptureUnit::kCapturing:
        StepCapturing(unit, result);
        break;
    case CaptureUnit::kStoring:
        StepStoring(unit, result, progress);
        break;
    case CaptureUnit::kStopped:
        StepStopped(unit);
        break;
    case CaptureUnit::kUploadStarted:
        unit.StartTransfer();
        unit.setState(CaptureUnit::kTransferring);
        break;
    case CaptureUnit::kTransferring:
        if (unit.IsTransferDone()) {
            // StopUpload leaves the state at kTransferring and sets the stop flag, so an aborted
            // upload also ends here, told apart by that flag.
            unit.setState(unit.getStopFlag() ? CaptureUnit::kTransferAborted : CaptureUnit::kFinished);
            SendCaptureState(unit);
            // Run sends progress only when it holds a critical entry, so this success text needs
            // that severity to go out.
            progress.AddText(unit.TextPrefix() + "Capture DONE.", kCritical);
        }
        break;
    case CaptureUnit::kTransferAborted:
        unit.setStopFlag(0);
        break;
    default:
        break;
    }
}

void CaptureQHandler::StepCapturing(CaptureUnit& unit, VelResMsg& result)
{
    if (unit.getStopRequest()) {
        // Cleared at once, so that one request writes the stop bit once.
        unit.setStopRequest(0);
        // Read before the stop bit is written, so the unit's status shows the IP as it was when
        // the stop came.
        result.Append(unit.ReadIpStatus());
        result.Append(unit.WriteCommand(CaptureUnit::kStopBit, false));
        unit.setState(CaptureUnit::kStoring);
        // The flag makes StepStoring end in kStopped instead of kStored, and the timer limits how
        // long storing may take.
        unit.setStopFlag(1);
        unit.StartTimer();
        return;
    }
    if (unit.getStopFlag() && unit.Timer().Expired()) {
        unit.setState(CaptureUnit::kStopped);
        unit.ReadStoredCaptures();
        return;
    }
    const VelResStd read = unit.ReadIpStatus();
    result.Append(read);
    if (read.HasCritical())
        return;
    const CaptureIpStatus& ip = unit.getIpStatus();
    if (ip.complete) {
        unit.setState(CaptureUnit::kStoring);
        unit.StartTimer();
    }
    // Not an else branch: when complete and overflow are both set, the stop flag must still be
    // raised so that the capture ends as stopped.
    if (ip.overflow) {
        result.AddMsg(ProbeStatus::CaptureIpMemoryOverflow, detail_.str(), kCritical);
        unit.setState(CaptureUnit::kStoring);
        unit.setStopFlag(1);
        unit.StartTimer();
    }
}

void CaptureQHandler::StepStoring(CaptureUnit& unit, VelResMsg& result, VelResMsg& progress)
{
    const VelResVStd<bool> stored = unit.ReadStoredCaptures();
    result.Append(stored);
    // Tested before the timer, so a capture whose last samples arrive just as the time runs out
    // still counts as stored.
    if (stored.getValue()) {
        unit.setState(unit.getStopFlag() ? CaptureUnit::kStopped : CaptureUnit::kStored);
        progress.AddText(unit.TextPrefix() + "Transfer of samples from IP to probe memory Completed.",
                         kCritical);
        SendCaptureState(unit);
    } else if (unit.Timer().Expired()) {
        unit.AbortMemWrite();
        // Read once more after the abort, so the unit's figures cover what was stored up to that
        // point.
        unit.ReadStoredCaptures();
        unit.setState(CaptureUnit::kStopped);
        result.AddMsg(ProbeStatus::CaptureStorageTimeout, detail_.str(), kCritical);
    }
}

void CaptureQHandler::StepStopped(CaptureUnit& unit)
{
    unit.setStopFlag(0);
    Link* link = unit.getLink();
    // Recovery waits for the timer to expire, and runs only for a link whose recovery flag is set,
    // as the channel and sequencer events do.
    if (!link || !unit.Timer().Expired() || !link->RecoveryFlag())
        return;
    link->ClearChannelErrors();
    link->Sequencer().SetEnable(1);
    link->Sequencer().SetEnable(0);
    // Captures on the same link share the flag, so the first one to get here recovers the link and
    // the others skip it.
    link->SetRecoveryFlag(0);
}

void CaptureQHandler::SendCaptureState(CaptureUnit& unit)
{
    KComMsg_CaptureState msg;
    msg.setSequenceNr(0);
    msg.setUuid(static_cast<int32_t>(unit.getUuid()));
    const VelResVStd<CaptureState> state = unit.GetState();
    // A failed GetState does not hold the message back: its errors go out first, under the
    // capture's uuid, and the state follows.
    if (state.HasCritical()) {
        VelResStd msgs = state;
        SendNow(unit.getUuid(), msgs);
    }
    msg.Payload() = state.getValue();
    if (sender_)
        sender_->SendAction(msg);
}

void CaptureQHandler::StopUpload(CaptureUnit& unit)
{
    // Callers pass captures in whatever state they are, so those without a running upload are left
    // alone here.
    if (unit.getState() != CaptureUnit::kTransferring)
        return;
    unit.AbortTransfer();
    // The state is not changed here. A later Step sees the transfer done and, because of this
    // flag, ends it as kTransferAborted.
    unit.setStopFlag(1);
    VelResStd msg;
    msg.AddMsg(ProbeStatus::CaptureUploadAborted,
               "STOP upload requested for capture(" + std::to_string(unit.getUuid()) + ").", kCritical);
    SendNow(unit.LinkId(), msg);
}

VelResStd CaptureQHandler::HandleEvents(EventQueue& events)
{
    if (units_.empty())
        return VelResStd();
    // The events are read by index and stay in the queue, so they must be removed elsewhere or the
    // next Run handles them again.
    for (std::size_t i = 0; i < events.Size(); ++i) {
        const Event& event = events.At(i);
        switch (event.kind) {
        case 2:
        case 3:
            HandleChannelEvent(event);
            break;
        case 4:
            HandleFifoEvent(event);
            break;
        case 5:
            HandleCaptureUnitEvent(event);
            break;
        case 6:
            HandleSequencerEvent(event);
            break;
        case 7:
            HandleMemWrBufEvent(event);
            break;
        case 8:
            HandleUploadStopEvent(event);
            break;
        case 9:
            HandleFifoUploadEvent(event);
            break;
        default:
            break;
        }
    }
    return VelResStd();
}

void CaptureQHandler::HandleChannelEvent(const Event& event)
{
    for (auto& entry : units_) {
        CaptureUnit& unit = *entry.second;
        if (OnUnit(unit, event) && OnLane(unit, event)) {
            // Several captures can use the same lane, so the loop goes on after a match. The
            // request takes effect when the unit's Step runs in kCapturing.
            unit.setStopRequest(1);
            if (unit.getLink())
                unit.getLink()->SetRecoveryFlag(1);
        }
    }
}

void CaptureQHandler::HandleFifoEvent(const Event& event)
{
    for (auto& entry : units_)
        if (OnUnit(*entry.second, event) && OnSlot(*entry.second, event))
            entry.second->setStopRequest(1);
}

void CaptureQHandler::HandleCaptureUnitEvent(const Event& event)
{
    for (auto& entry : units_) {
        CaptureUnit& unit = *entry.second;
        // event.index is the lane and event.extra the capture unit's index. The first match ends
        // the search, so one event stops at most one capture.
        if (OnUnit(unit, event) && OnLane(unit, event) && unit.getIndex() == event.extra) {
            unit.setStopRequest(1);
            return;
        }
    }
}

void CaptureQHandler::HandleSequencerEvent(const Event& event)
{
    for (auto& entry : units_) {
        CaptureUnit& unit = *entry.second;
        Link* link = unit.getLink();
        // Here event.index is compared with the link's handler index, so every capture on that
        // link is stopped.
        if (OnUnit(unit, event) && link && link->GetHandlerIndex() == event.index) {
            unit.setStopRequest(1);
            link->SetRecoveryFlag(1);
        }
    }
}

void CaptureQHandler::HandleMemWrBufEvent(const Event& event)
{
    VelResStd msg;
    msg.AddMsg(0xFFFF0000, "CaptureQHandler::HandleMemWrBufEvent", kCritical);
    SendNow(event.unit, msg);
}

void CaptureQHandler::HandleUploadStopEvent(const Event& event)
{
    // Reaches each upload running on the unit, while HandleFifoUploadEvent narrows the stop to one
    // slot.
    for (auto& entry : units_)
        if (OnUnit(*entry.second, event))
            StopUpload(*entry.second);
}

void CaptureQHandler::HandleFifoUploadEvent(const Event& event)
{
    for (auto& entry : units_)
        if (OnUnit(*entry.second, event) && OnSlot(*entry.second, event))
            StopUpload(*entry.second);
}
