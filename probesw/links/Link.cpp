/*
 * Brings one link from its candidate channel groups to the enabled state with a state machine that
 * Step advances by one check per call. Each check moves state_ forward, back to an earlier state
 * or to disabled, while cable events drained by HandleEvents can throw the link back to setup. The
 * channels are borrowed: candidates_ keeps all that were taken, activeGroup_ those in use, and the
 * address of eventQueue_ marks the borrower. Channel registers are reached by selecting the unit
 * area and then the channel. The lane lists and capture info are filled once the bit-error test
 * has passed.
 */
#include "probesw/links/Link.h"

#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/Unit.h"
#include "probesw/links/CaptureFifoTable.h"
#include "probesw/links/LinkConfig.h"
#include "probesw/links/XcvrChannel.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr StatusSeverity kCritical = StatusSeverity::Critical;
constexpr uint8_t kCableEvent = 1;
constexpr uint8_t kNoEvent = 0;
constexpr uint16_t kGroupSelect = 0x2F;
constexpr uint16_t kRxEventDiscard = 0x8; // bit 3 of each 4-bit group of 0x35
// 256 pages to the MiB makes a page 4 KiB.
constexpr uint32_t kPagesPerMiB = 256;

} // namespace

Link::Link(const LinkConfig& config, IpHwAccess& ipAccess, RegBlock& regs)
    : linkId_(config.linkId), unitIndex_(config.unitIndex), txRate_(config.txRate), rxRate_(config.rxRate),
      channelCount_(config.channelCount), sender_(StatusMsgSender::Instance()), regs_(regs), sequencer_(regs),
      captureQHandler_(ipAccess), ipRegAccess_(ipAccess)
{
    sequencer_.setUnitIndex(unitIndex_);
}

// The FIFO table and the channels are not owned, so both must still exist here: the slots go back
// through the table and the channels through their pointers.
Link::~Link()
{
    ReleaseFifoSlots();
    ReleaseChannels();
    if (sequencer_.getIndex() != kNone)
        sequencer_.Restart();
}

void Link::SendNow(const VelResStd& msgs)
{
    // Without a sender the messages are dropped, so callers need no check of their own.
    if (sender_)
        sender_->SendTagged(static_cast<int32_t>(linkId_), msgs);
}

void Link::SendNow(uint32_t code, const std::string& text)
{
    VelResStd msgs;
    msgs.AddMsg(code, text, kCritical);
    SendNow(msgs);
}

// The window is held by reference and its selection may have moved since the last call, so methods
// that work unit registers select the area again first.
void Link::SelectUnitArea()
{
    regs_.SelectArea(RegBlock::kUnitArea, unitIndex_);
}

// --- life cycle ----------------------------------------------------------------

void Link::TakeChannelGroup(const XcvrChannelGroup& group)
{
    // The order of the calls matters: SelectGroup prefers the earlier candidate, and the position
    // here becomes the index written to the group select register.
    candidates_.push_back(group);
    for (XcvrChannel* ch : group.GetChannels())
        ch->SetInUse(true, &eventQueue_);
}

void Link::SetHandlerIndex(uint8_t h)
{
    sequencer_.setIndex(h);
    sequencer_.setUnitIndex(unitIndex_);
    // The restart follows the two setters so that it applies to the handler just given, not to the
    // previous one.
    if (h != kNone)
        sequencer_.Restart();
}

// Walks the candidates rather than the active group, because TakeChannelGroup borrowed the
// channels of every candidate, including those that were not chosen.
void Link::ReleaseChannels()
{
    // A channel dropped while synchronising was released then and may be
    // another link's by now.
    for (const XcvrChannelGroup& group : candidates_)
        for (XcvrChannel* ch : group.GetChannels())
            if (ch->IsLentTo(&eventQueue_))
                ch->Release();
}

// Looks in the active group only, so a channel of another candidate, or one that TrimChannels
// removed, gives null.
XcvrChannel* Link::FindChannel(uint8_t code) const
{
    for (XcvrChannel* ch : activeGroup_.GetChannels())
        if (ch->GetCode() == code)
            return ch;
    return nullptr;
}

// --- per cycle -------------------------------------------------------------------

VelResStd Link::Step()
{
    VelResStd result;
    switch (state_) {
    case kStateSetup:
    case kStateWaitCables:
        result = CheckSetup();
        break;
    case kStateSynchronising:
        result = TrimChannels();
        break;
    case kStateAligned:
        result = CheckAligned();
        break;
    case kStateBerTest:
        result = CheckBer();
        break;
    case kStateIpCheck:
        result = CheckIp();
        break;
    // Created, enabled and disabled links do nothing per cycle. They leave these states only
    // through Start or RestartSync.
    default:
        break;
    }
    // Results without a critical message are not sent, so the success messages of CheckIp also
    // carry that severity. Methods that must report regardless call SendNow themselves.
    if (result.HasCritical())
        SendNow(result);
    return VelResStd();
}

VelResStd Link::HandleEvents()
{
    VelResStd result;
    // Drains the whole queue in one call, so several cable events of one cycle are each handled in
    // turn.
    while (!eventQueue_.Empty()) {
        const Event event = eventQueue_.PopFront();
        if (event.kind == kCableEvent)
            result.Append(HandleCableEvent());
        else if (event.kind != kNoEvent)
            SendNow(ProbeStatus::LinkUnknownEvent, "EventType=" + std::to_string(event.kind));
    }
    return result;
}

VelResStd Link::HandleCableEvent()
{
    VelResStd result = SelectGroup();
    // The group has been chosen again by now, and a link in setup has nothing to restart. A
    // further cable event of the same drain also ends here when the first one restarted the link.
    if (state_ == kStateSetup)
        return result;
    bool allStable = true;
    for (const XcvrChannel* ch : activeGroup_.GetChannels())
        allStable = allStable && ch->IsAlignedStable();
    // A cable event that leaves the choice valid and all channels aligned does not disturb the
    // link. Otherwise the restart applies in any state but setup, so a cable change can also bring
    // a disabled link back.
    if (result.HasCritical() || !allStable) {
        StopChannels();
        RestartSync();
        VelResStd restarted;
        restarted.AddMsg(ProbeStatus::LinkSyncRestarted, IdText(), kCritical);
        restarted.AddMsg(ProbeStatus::LinkDisabled, IdText(), kCritical);
        SendNow(restarted);
    }
    return result;
}

// --- group selection -------------------------------------------------------------

VelResStd Link::SelectGroup()
{
    VelResStd kept;
    // The size stands for "none chosen". Messages about unplugged candidates are kept only for
    // that case: if candidate 0 is unplugged and candidate 1 is usable, the complaint about 0 is
    // dropped and the result is empty.
    std::size_t chosen = candidates_.size();
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        const VelResVStd<bool> plugged = candidates_[i].CheckPlugged();
        if (plugged.getValue()) {
            chosen = i;
            break;
        }
        kept.AppendIfCritical(plugged);
    }
    if (chosen == candidates_.size()) {
        // No group in use any more: the next usable one is taken afresh, also
        // when it is the same candidate again.
        activeGroup_.Clear();
        activeIndex_ = kNone;
        kept.AddMsg(ProbeStatus::LinkSyncCablesNotPlugged, "Error caused by previous warnings", kCritical);
        return kept;
    }
    // An unchanged choice leaves the active group alone, so channels that TrimChannels removed are
    // not brought back by a later selection of the same candidate.
    if (chosen != activeIndex_) {
        activeGroup_.Clear();
        activeIndex_ = static_cast<uint8_t>(chosen);
        const XcvrChannelGroup& candidate = candidates_[chosen];
        activeGroup_.SetName(candidate.GetName());
        for (XcvrChannel* ch : candidate.GetChannels())
            activeGroup_.AddChannel(ch);
        SendNow(ProbeStatus::LinkChannelGroupSelected, candidate.GetName());
        // Both calls need the new group in place: StopChannels works on activeGroup_, and
        // WriteGroupSelect writes activeIndex_.
        StopChannels();
        WriteGroupSelect();
    }
    return VelResStd();
}

void Link::WriteGroupSelect()
{
    SelectUnitArea();
    regs_.Write(kGroupSelect, 0, 0x000F);
    // The index goes into bits 4 to 7, so index 2 is written as 0x20 and the field holds 0 to 15.
    // SelectGroup must have set activeIndex_ before.
    regs_.Write(kGroupSelect, static_cast<uint16_t>(activeIndex_ * 16), 0x00F0);
}

void Link::StopChannels()
{
    SelectUnitArea();
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        ch->Select();
        ch->SetEnable(false);
    }
}

void Link::RestartSync()
{
    // Covers the channels of all candidates, since the next selection may take another group. The
    // lent check leaves alone those already released, which another link may hold.
    for (const XcvrChannelGroup& group : candidates_)
        for (XcvrChannel* ch : group.GetChannels())
            if (ch->IsLentTo(&eventQueue_))
                ch->ResetSyncState();
    state_ = kStateSetup;
    // Drops what the later states derived from the old channels. The active group and its index
    // stay, and CheckSetup tests the choice again on the next step.
    ipAccessChannel_ = kNone;
    laneOrder_.clear();
    laneCodes_.clear();
    sequencer_.Restart();
}

// --- states 1 to 3 -----------------------------------------------------------------

VelResStd Link::CheckSetup()
{
    VelResStd result;
    result.Append(SelectGroup());
    if (result.HasCritical()) {
        // Step runs this method in the waiting state too, so the cables are looked at again each
        // cycle.
        state_ = kStateWaitCables;
        return result;
    }
    // In diagnostic mode, the mode at construction, the step ends after the group selection. The
    // link does not start synchronising until the mode is set to 0.
    if (operatingMode_ == 0) {
        ipAccessChannel_ = kNone;
        StartChannelSync();
        state_ = kStateSynchronising;
    }
    return result;
}

void Link::StartChannelSync()
{
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        ch->SetSyncActive(false);
        // The last argument is true for this start and false when TrimChannels starts a channel
        // again. The first is true when the transmit and receive rates are equal.
        VelResStd started = ch->StartSyncMonitor(Loopback(), true);
        SendNow(started);
    }
}

VelResStd Link::TrimChannels()
{
    VelResStd result;
    VelResStd linkMsgs;
    uint8_t aligned = 0;
    // A copy, because channels are removed from the active group while this list is being walked.
    const std::vector<XcvrChannel*> channels = activeGroup_.GetChannels();
    // Channels that gave up; whether that fails the link is decided once the
    // whole pass is known.
    std::vector<std::pair<XcvrChannel*, VelResStd>> failed;
    for (XcvrChannel* ch : channels) {
        const VelResVStd<bool> step = ch->SyncMonitorStep();
        if (step.HasCritical())
            linkMsgs.Append(step);
        // A true value means that the channel gave up. It is then neither counted as aligned nor
        // started again, whatever its other flags say.
        if (step.getValue()) {
            failed.emplace_back(ch, step);
            continue;
        }
        if (ch->IsAlignedStable()) {
            ++aligned;
            // The last aligned full-duplex channel in group order wins: if codes 4, 5 and 6 are
            // aligned and 4 and 5 are full duplex, code 5 carries the register accesses.
            if (ch->IsFullDuplex())
                ipAccessChannel_ = ch->GetCode();
        } else if (!ch->IsSyncActive()) {
            linkMsgs.AppendIfCritical(ch->StartSyncMonitor(Loopback(), false));
        }
    }
    auto isFailed = [&](const XcvrChannel* ch) {
        return std::any_of(failed.begin(), failed.end(), [&](const auto& f) { return f.first == ch; });
    };
    // Enough aligned lanes alone do not suffice, since the IP registers need a full-duplex
    // channel. With channelCount_ 4 and six channels, four aligned ones let the link go on and the
    // other two are removed, even if one of them is still trying.
    if (aligned >= channelCount_ && ipAccessChannel_ != kNone) {
        // Enough lanes came up: the others, failed ones included, leave the
        // link and the link goes on without them.
        for (XcvrChannel* ch : channels) {
            if (ch->IsAlignedStable() && !isFailed(ch))
                continue;
            const VelResStd removed = activeGroup_.RemoveChannel(ch->GetCode());
            // A channel is released only after its removal succeeded. Otherwise the active group
            // would still use a channel that another link may take.
            if (removed.HasCritical()) {
                result.Append(removed);
                result.AddMsg(ProbeStatus::FreeTextInfo,
                              "Unable to remove unused channel from active channel group.", kCritical);
            } else {
                ch->Release();
                result.AddMsg(ProbeStatus::FreeTextInfo,
                              "Channel(" + std::to_string(ch->GetCode()) + ") not used in link(" +
                                  std::to_string(linkId_ & 0xFFFF) + ").",
                              kCritical);
            }
        }
        state_ = kStateAligned;
        // CheckAligned counts only channels whose synchronisation is no longer active, so the stop
        // must be requested here, after the unneeded channels have left the group.
        StopChannelSync();
    } else if (!failed.empty()) {
        // Reached when a channel gave up before enough lanes were aligned: with four needed, three
        // aligned and one failed, the link is disabled at once. Without a failure the state stays
        // and the next cycle tries again.
        for (const auto& f : failed) {
            result.Append(f.second);
            result.AddMsg(ProbeStatus::LinkSyncAborted, "LinkId=" + std::to_string(linkId_ & 0xFFFF),
                          kCritical);
        }
        state_ = kStateDisabled;
    }
    // These go out before the returned result, which Step sends afterwards.
    SendNow(linkMsgs);
    return result;
}

void Link::StopChannelSync()
{
    for (XcvrChannel* ch : activeGroup_.GetChannels())
        ch->StopSync();
}

// --- state 4 -------------------------------------------------------------------------

VelResStd Link::CheckAligned()
{
    VelResStd result;
    VelResStd linkMsgs;
    std::size_t counted = 0;
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        linkMsgs.Append(ch->SyncMonitorStep());
        if (ch->IsAlignedStable() && !ch->IsSyncActive())
            ++counted;
        // A lost lane sends the link back to state 3 with the group as already trimmed. It also
        // keeps the count below the group size, so the comparison below does not run in this
        // cycle.
        if (!ch->IsAlignedStable()) {
            ipAccessChannel_ = kNone;
            state_ = kStateSynchronising;
        }
    }
    if (counted == activeGroup_.Size()) {
        result.Append(CompareIpUuids());
        // After a critical result CompareIpUuids has already moved the state to disabled or setup,
        // and StartSynchronisation would overwrite that with the bit-error test.
        if (!result.HasCritical()) {
            WriteGroupSelect();
            captureQHandler_.SetIpTarget(unitIndex_, static_cast<uint8_t>(linkId_ & 0xFF), ipAccessChannel_);
            StartSynchronisation();
        }
    }
    SendNow(linkMsgs);
    return result;
}

VelResStd Link::CompareIpUuids()
{
    VelResStd result;
    std::string text = "Link(" + std::to_string(linkId_) + ")";
    uint16_t reference[8] = {};
    uint16_t current[8] = {};
    bool first = true;
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        if (state_ == kStateDisabled)
            break;
        std::memset(current, 0, sizeof current);
        result.Append(ch->ReadIpUuid(current));
        if (result.HasCritical())
            break;
        // The first channel supplies the 128-bit reference and the others are compared with it.
        // With a single channel there is nothing to compare, and a successful read is enough.
        if (first) {
            std::memcpy(reference, current, sizeof reference);
            first = false;
        } else if (std::memcmp(reference, current, sizeof reference) != 0) {
            text += " aborted.";
            result.AddMsg(ProbeStatus::LinkIpUuidMismatch, text, kCritical);
            state_ = kStateDisabled;
            break;
        }
    }
    // The two failures end differently. A mismatch means that the channels do not reach the same
    // IP, which a retry would not change, so the link stays disabled. A failed read says nothing
    // about the identity, so synchronisation starts over.
    if (result.HasCritical() && state_ != kStateDisabled) {
        text += " restarting synchronisation";
        RestartSync();
        result.AddMsg(ProbeStatus::LinkIpUuidCompareIncomplete, text, kCritical);
    }
    return result;
}

void Link::StartSynchronisation()
{
    SelectUnitArea();
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        ch->Select();
        // StopChannels switched the channels off when their group was chosen, so they are enabled
        // again before the test starts. CheckBer also comes through here to repeat a failed test.
        ch->SetEnable(true);
        ch->StartSync(kSyncTestTimeout, false);
    }
    state_ = kStateBerTest;
}

// --- state 5 ---------------------------------------------------------------------------

VelResStd Link::CheckBer()
{
    SelectUnitArea();
    std::vector<uint32_t> counts;
    bool allDone = true;
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        ch->Select();
        uint32_t count = 0;
        // The read stands left of the && so that it runs for every channel, also after one that
        // was not done.
        allDone = ch->ReadBerErrors(count) && allDone;
        counts.push_back(count);
    }
    // Counts of an unfinished pass are thrown away, and all channels are read again in the next
    // cycle.
    if (!allDone)
        return VelResStd();

    VelResStd linkMsgs;
    std::string report = "BER report for Link(" + std::to_string(linkId_) + "):";
    bool passed = true;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        report += "\n\tChannel(" + std::to_string(activeGroup_.At(static_cast<uint8_t>(i))->GetCode()) +
                  ")::error(s)=" + std::to_string(counts[i]);
        passed = passed && counts[i] == 0;
    }
    linkMsgs.AddText(report, kCritical);
    if (passed) {
        ProgramSequencer();
        state_ = kStateIpCheck;
    } else {
        linkMsgs.AddMsg(ProbeStatus::XcvrBerTestFailed, IdText(), kCritical);
        ++berFailures_;
        // The first and second failure repeat the test, and the third disables the link.
        if (berFailures_ >= kMaxBerFailures) {
            linkMsgs.AddMsg(ProbeStatus::LinkBerTestFailed, IdText(), kCritical);
            state_ = kStateDisabled;
        } else {
            StartSynchronisation();
        }
    }
    SendNow(linkMsgs);
    // The acknowledgement goes out only when the link was given up, and after the report, so that
    // the failure messages precede it.
    if (state_ == kStateDisabled && sender_) {
        VelResMsg ack(static_cast<int32_t>(linkId_), 0);
        sender_->SendCmdAck(ack, false);
    }
    return VelResStd();
}

void Link::ProgramSequencer()
{
    const std::vector<XcvrChannel*> channels = activeGroup_.GetChannels();
    std::vector<const XcvrChannel*> order(channels.begin(), channels.end());
    // The key puts the mapping index above the group position: mapping 0, position 3 gives 3 and
    // sorts before mapping 1, position 0, which gives 256. Equal keys keep their group order.
    std::stable_sort(order.begin(), order.end(), [](const XcvrChannel* a, const XcvrChannel* b) {
        return a->GetMappingIndex() * 256u + a->GetGroupPos() <
               b->GetMappingIndex() * 256u + b->GetGroupPos();
    });
    laneOrder_.clear();
    laneCodes_.clear();
    for (const XcvrChannel* ch : order) {
        // Both lists are filled together, so the same index names the same lane in each.
        laneOrder_.push_back(ch->GetGroupPos());
        laneCodes_.push_back(ch->GetCode());
    }

    captureInfo_.unitIndex = unitIndex_;
    captureInfo_.linkId = linkId_;
    captureInfo_.linkNumber = ipAccessChannel_;
    // The first channel's width stands for the whole link, and 0 for an empty group.
    captureInfo_.laneInfo = channels.empty() ? 0 : channels.front()->GetRxUserWidth();
    // The FIFO map and the lane codes are passed as pointers to members, so later changes show
    // through but the info must not outlive the link. The table pointer is copied, so a table set
    // after this point is not seen here until the next programming.
    captureInfo_.fifoMap = &fifoMap_;
    captureInfo_.fifoTable = fifoTable_;
    captureInfo_.channelCodes = &laneCodes_;

    // The sequencer gets the full candidate, not the trimmed active group, next to the lanes
    // really in use. at() throws if no candidate is active.
    sequencer_.Program(laneOrder_, candidates_.at(activeIndex_), captureInfo_.laneInfo);
}

// --- state 6 -----------------------------------------------------------------------------

VelResStd Link::CheckIp()
{
    VelResStd result;
    // The ROM is read over the channel that TrimChannels picked, so this state depends on
    // ipAccessChannel_ being set.
    const IpTarget target{unitIndex_, linkId_, ipAccessChannel_};
    result.Append(ipRegAccess_.ReadIpRom(target, ipRom_.GetRaw().data()));
    if (result.HasCritical()) {
        // An IP information request then answers that the identity is not known, not the
        // zeros of a read that did not come back.
        ipRom_.Invalidate();
        state_ = kStateDisabled;
        result.AddMsg(ProbeStatus::LinkIpCfgRomReadFailed, IdText(), kCritical);
        return result;
    }
    ipRom_.Parse();
    if (ipRom_.GetRecord().ecoSupport != 0) {
        uint8_t buffer[2] = {};
        const VelResVStd<uint16_t> eco = ipRegAccess_.ReadEcoId(target, buffer);
        if (eco.HasCritical()) {
            // A failed ECO read does not stop the link: the id becomes 0, the failure is reported,
            // and the link is still enabled below. Only a failed ROM read disables it.
            ipRom_.SetEcoId(0);
            result.AddMsg(ProbeStatus::LinkIpEcoReadFailed, IdText(), kCritical);
        } else {
            ipRom_.SetEcoId(eco.getValue());
            result.AddMsg(ProbeStatus::LinkIpEcoStatus,
                          IdText() + ", ECO_support=ENABLED, ECO_ID=" + std::to_string(eco.getValue()),
                          kCritical);
        }
    } else {
        ipRom_.SetEcoId(0);
        result.AddMsg(ProbeStatus::LinkIpEcoStatus, IdText() + ", ECO_support=DISABLED, ECO_ID=0x0000",
                      kCritical);
    }
    state_ = kStateEnabled;
    result.AddMsg(ProbeStatus::LinkSynchronisedAndEnabled, IdText(), kCritical);
    return result;
}

// --- error flags --------------------------------------------------------------------------

VelResStd Link::ClearPendingErrors()
{
    VelResStd result;
    SelectUnitArea();
    // One 4-bit event group belongs to each 32 bits of lane width: width 64 gives two groups and
    // tests bits 3 and 7. The loop stops at four because the event register has 16 bits. Before
    // ProgramSequencer has run the width is 0 and no channel is noted.
    const uint32_t words = captureInfo_.laneInfo >> 5;
    std::vector<XcvrChannel*> noted;
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        ch->Select();
        const uint16_t events = ch->ReadRxEvents();
        for (uint32_t g = 0; g < words && g < 4; ++g) {
            if (events & (kRxEventDiscard << (4 * g))) {
                noted.push_back(ch);
                break;
            }
        }
    }
    const uint8_t h = sequencer_.getIndex();
    // The status is read as one bit per handler. The range check keeps the unassigned index 255
    // out of the shift.
    const bool sequencerError = h < 16 && (sequencer_.ReadStatus() >> h) & 1;
    if (noted.empty() && !sequencerError)
        return result;
    const VelResVStd<std::vector<uint32_t>> active = captureQHandler_.GetActiveCaptures();
    // Acknowledging now would take the error flags away from a running capture, so the method only
    // names the captures, for example "(Active capture(s) : 3, 7).".
    if (!active.getValue().empty()) {
        std::string text = "(Active capture(s) : ";
        for (std::size_t i = 0; i < active.getValue().size(); ++i)
            text += (i ? ", " : "") + std::to_string(active.getValue()[i]);
        result.AddMsg(ProbeStatus::LinkErrorFlagsClearDuringCapture, text + ").\n", kCritical);
        return result;
    }
    for (XcvrChannel* ch : noted) {
        // The first loop left its last channel selected, so each noted channel is selected again
        // before its events are acknowledged.
        ch->Select();
        ch->AckRxEvents();
    }
    if (sequencerError) {
        // The enable is pulsed and ends at 0.
        sequencer_.SetEnable(1);
        sequencer_.SetEnable(0);
    }
    return result;
}

// Unlike ClearPendingErrors, this acknowledges every channel of the active group without asking
// for active captures, and it leaves the sequencer alone.
void Link::ClearChannelErrors()
{
    SelectUnitArea();
    for (XcvrChannel* ch : activeGroup_.GetChannels()) {
        ch->Select();
        ch->AckRxEvents();
    }
}

// --- capture FIFOs -------------------------------------------------------------------------

VelResStd Link::AllocateFifoConfigs(const std::vector<MemorySegment>& configs, const Unit& unit)
{
    VelResStd result;
    const UnitSegment* segment = unit.FindMemorySegment(linkId_);
    if (!segment) {
        result.AddMsg(ProbeStatus::LinkMemorySegmentNotFound, "LinkId=" + std::to_string(linkId_), kCritical);
        return result;
    }
    // The old slots are given up only once the segment is known, so a failed lookup leaves the
    // present allocation as it was.
    ReleaseFifoSlots();
    if (!fifoTable_)
        return result;
    uint32_t first = segment->start * kPagesPerMiB;
    for (const MemorySegment& config : configs) {
        const uint32_t id = static_cast<uint32_t>(config.getUuid());
        // The page range is inclusive. A segment start of 2 MiB gives first = 512, a size of 4
        // gives last = 512 + 1024 - 1 = 1535, and the next configuration begins at 1536.
        const uint32_t last = first + static_cast<uint32_t>(config.getSize()) * kPagesPerMiB - 1;
        const VelResVStd<uint32_t> slot = fifoTable_->Allocate(first, last);
        result.Append(slot);
        if (slot.HasCritical())
            result.AddText("<LINK(" + std::to_string(linkId_) +
                               ")>:: Allocation failed for FIFO configuration ID=" + std::to_string(id),
                           kCritical);
        else
            fifoMap_[id] = slot.getValue();
        // Advances after a failed allocation too, so the position of a later configuration does
        // not depend on whether the earlier ones got a slot.
        first = last + 1;
    }
    return result;
}

VelResVStd<CaptureFifo*> Link::GetCaptureFifo(uint32_t configId)
{
    VelResVStd<CaptureFifo*> result(nullptr);
    auto it = fifoMap_.find(configId);
    if (fifoTable_ && it != fifoMap_.end()) {
        CaptureFifo& fifo = fifoTable_->At(it->second);
        // A mapped slot that is not in use counts as not found. The pointer returned refers to the
        // table's own entry, so it is not the caller's to delete.
        if (fifo.used) {
            result.setValue(&fifo);
            return result;
        }
    }
    result.AddMsg(ProbeStatus::MemCFifoCfgIdNotFound,
                  "LinkId=" + std::to_string(linkId_) + ", ConfigId=" + std::to_string(configId), kCritical);
    return result;
}

void Link::ReleaseFifoSlots()
{
    if (fifoTable_)
        for (const auto& entry : fifoMap_)
            fifoTable_->Release(entry.second);
    // Emptying the map keeps a second call, such as the destructor's, from releasing slots that
    // may have been handed out again.
    fifoMap_.clear();
}

// --- IBERT -----------------------------------------------------------------------------------

VelResStd Link::ConfigureIbert(const KComOwnedList<IbertConfig>& configs)
{
    VelResStd result;
    for (std::size_t i = 0; i < configs.Size(); ++i) {
        const IbertConfig& config = configs.At(i);
        const int32_t index = config.getChId();
        // The chId counts positions in the active group here, unlike the channel codes that
        // FindChannel takes. A bad index is reported and the remaining entries are still applied.
        if (index >= 0 && static_cast<std::size_t>(index) < activeGroup_.Size())
            result.Append(activeGroup_.At(static_cast<uint8_t>(index))->ConfigureIbert(config));
        else
            result.AddMsg(ProbeStatus::IbertChannelNotFound, "ChannelIndex=" + std::to_string(index),
                          kCritical);
    }
    return result;
}

VelResStd Link::StopIbert()
{
    for (XcvrChannel* ch : activeGroup_.GetChannels())
        ch->StopIbert();
    return VelResStd();
}

VelResVStd<IbertState> Link::GetIbertState()
{
    VelResVStd<IbertState> result;
    result.getValue().setUuid(static_cast<int32_t>(linkId_));
    // The statistics are added in active group order, the same order that the index in
    // ConfigureIbert counts.
    for (XcvrChannel* ch : activeGroup_.GetChannels())
        result.getValue().AddChannelStats(ch->GetIbertStats());
    return result;
}
