/*
 * Creates transceiver links on a unit's channel groups, restarts them on platform events and runs
 * them, their captures and their eye scans cycle by cycle. CreateLink turns usable groups into
 * candidates, lets the link select one, adds FIFO configurations and a link handler, and lists the
 * link only after it has started. Links and eye scans sit in two lists matched by link id. Failed
 * commands answer with result messages, while critical trouble of a running link goes out at once
 * through SendNow, tagged with its id.
 */
#include "probesw/links/LinkManager.h"

#include "kcom/IbertPayloads.h"
#include "probesw/core/Event.h"
#include "probesw/core/EventQueue.h"
#include "probesw/core/Platform.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/Unit.h"
#include "probesw/links/EyeScan.h"
#include "probesw/links/Link.h"
#include "probesw/links/LinkConfig.h"
#include "probesw/links/RateMatch.h"
#include "probesw/links/XcvrChannel.h"
#include "probesw/links/XcvrChannelGroup.h"

#include <algorithm>
#include <string>

namespace {

constexpr StatusSeverity kCritical = StatusSeverity::Critical;
constexpr uint8_t kChannelEvent = 3;
constexpr uint8_t kHandlerEvent = 6;
constexpr uint16_t kCageEvents = 0x11;

std::string LinkText(uint32_t linkId)
{
    return "Link(" + std::to_string(linkId) + ")";
}

// The messages with every critical one lowered to an error: what a link that
// exists reports about the groups it could not use.
VelResStd BelowCritical(const VelResStd& msgs)
{
    VelResStd lowered;
    for (uint32_t i = 0; i < msgs.MsgCount(); ++i) {
        VelResStdMsg msg = msgs.Msg(i);
        // Works as a cap because the severities are ordered: Critical becomes Error, while Info
        // stays Info.
        msg.severity = std::min(msg.severity, StatusSeverity::Error);
        lowered.AddMsgCopy(msg);
    }
    return lowered;
}

} // namespace

LinkManager::LinkManager(Platform& platform, RegBlock& regs, IpRegBlock& ipRegs, IpHwAccess& ipAccess)
    : platform_(platform), regs_(regs), ipRegs_(ipRegs), ipAccess_(ipAccess),
      sender_(StatusMsgSender::Instance())
{
}

LinkManager::~LinkManager()
{
    // Resetting one by one destroys the links in creation order; clear alone leaves the order of
    // destruction open.
    for (auto& link : links_)
        link.reset();
    links_.clear();
    for (auto& eyeScan : eyeScans_) {
        eyeScan->StopAll();
        eyeScan.reset();
    }
    eyeScans_.clear();
}

void LinkManager::SendNow(uint32_t linkId, const VelResStd& msgs)
{
    // Without a sender instance the messages are dropped, so callers need no check of their own.
    if (sender_)
        sender_->SendTagged(static_cast<int32_t>(linkId), msgs);
}

// --- creating and deleting ---------------------------------------------------------

VelResStd LinkManager::CreateLink(const LinkConfig& config)
{
    VelResStd result;
    UnitList& units = platform_.Units();
    const uint8_t probeChannels = units.ChannelCount();
    // Set before the checks, so CurrentUnit names the unit of the latest request even when that
    // request is refused.
    currentUnit_ = config.unitIndex;
    if (config.channelCount == 0) {
        result.AddMsg(ProbeStatus::LinkNoChannelDefined, "", kCritical);
        return result;
    }
    // Each link needs at least one channel, so the probe's channel count also limits the number of
    // links.
    if (static_cast<uint8_t>(links_.size()) == probeChannels) {
        result.AddMsg(ProbeStatus::LinkMaxLinksReached, "", kCritical);
        return result;
    }
    if (config.channelCount > probeChannels) {
        result.AddMsg(ProbeStatus::LinkTooManyChannels, "", kCritical);
        return result;
    }
    const std::string failed = LinkText(config.linkId) + " creation failed.";
    if (FindLink(config.linkId)) {
        // A second link under the same id could never be addressed, deleted
        // or told apart in the messages; its channels would stay taken.
        result.AddMsg(ProbeStatus::LinkCreationFailed, LinkText(config.linkId) + " exists already. " + failed,
                      kCritical);
        return result;
    }
    if (config.unitIndex >= units.Count()) {
        result.AddMsg(ProbeStatus::LinkNoValidChannelGroup, "Unit(" + std::to_string(config.unitIndex) + ")",
                      kCritical);
        result.AddMsg(ProbeStatus::LinkCreationFailed, failed, kCritical);
        return result;
    }
    Unit& unit = units.At(config.unitIndex);
    // Owned locally until it has started; a failure further down destroys it before links_ has
    // seen it.
    auto link = std::make_unique<Link>(config, ipAccess_, regs_);

    // What the groups that could not be used report; below critical once the
    // link exists.
    VelResStd groupFailures;
    // All groups are tried, even after one has proved usable, because SelectGroup later chooses
    // among the candidates. A failing group spoils only itself: bad, groupResult and candidate
    // start afresh on each pass.
    for (std::size_t g = 0; g < unit.GroupCount(); ++g) {
        const GroupCfg& group = unit.GetGroup(g);
        VelResStd groupResult;
        XcvrChannelGroup candidate;
        std::vector<RateMatch> matches;
        std::string text = "Channel(s): ";
        bool bad = false;
        // The loop goes on after a missing channel so that the message can name each missing code.
        // matches gets an entry per code but candidate one per channel found, so the two share
        // indices only when nothing is missing; the later uses of matches[i] rely on that.
        for (uint8_t code : group.channelCodes) {
            RateMatch match;
            uint32_t lookupCode = 0;
            XcvrChannel* ch = unit.GetChannel(code, lookupCode);
            if (ch) {
                match.SetFound(true);
                candidate.AddChannel(ch);
            } else {
                match.SetFound(false);
                text += std::to_string(code) + " ";
                bad = true;
            }
            matches.push_back(match);
        }
        if (bad) {
            groupResult.AddMsg(ProbeStatus::LinkNotCreatedChannelNotFound, text, kCritical);
        } else if (candidate.Size() < config.channelCount) {
            // A group may hold more channels than the link asks for, and then all of them must
            // still be free and rate compatible. With channelCount 4, a group of 2 is refused and
            // a group of 8 goes on.
            groupResult.AddMsg(ProbeStatus::LinkNotEnoughChannels,
                               "Channel group[" + group.name + "] only has " +
                                   std::to_string(candidate.Size()) + " channels.",
                               kCritical);
            bad = true;
        } else {
            for (std::size_t i = 0; i < candidate.Size(); ++i) {
                const XcvrChannel* ch = candidate.At(static_cast<uint8_t>(i));
                matches[i].SetInUse(ch->IsInUse());
                if (ch->IsInUse()) {
                    groupResult.AddMsg(ProbeStatus::LinkChannelAlreadyAssigned,
                                       "Channel=" + std::to_string(ch->GetCode()), kCritical);
                    bad = true;
                }
            }
            if (!bad) {
                text = "Channel(s) = ";
                // The rate is judged once per run of neighbouring channels in the same quad. With
                // quads 0, 0, 1, 1 the check runs for the first and third channel, while the
                // second and fourth copy the result before them. 255 stands for no quad yet: the
                // first channel's quad has to differ from it, since the copy reads matches[i - 1].
                uint8_t previousQuad = 255;
                for (std::size_t i = 0; i < candidate.Size(); ++i) {
                    XcvrChannel* ch = candidate.At(static_cast<uint8_t>(i));
                    const uint8_t q = ch->GetQuadIndex();
                    if (q == previousQuad) {
                        matches[i] = matches[i - 1];
                        // A copied failure still adds this channel's code, or the message would
                        // name only the first channel of the quad.
                        if (!matches[i].RateOk()) {
                            text += std::to_string(ch->GetCode()) + " ";
                            bad = true;
                        }
                        continue;
                    }
                    std::vector<XcvrChannel*> inUse;
                    unit.CollectChannelsInUse(inUse, q);
                    // With no channel of the quad in use there is no existing rate to conflict
                    // with, so CheckQuadRate is skipped.
                    if (inUse.empty()) {
                        matches[i].SetRateOk(true);
                    } else {
                        const VelResVStd<bool> rate = unit.CheckQuadRate(q, config, matches[i]);
                        if (rate.getValue()) {
                            matches[i].SetRateOk(true);
                        } else {
                            groupResult.AppendIfCritical(rate);
                            text += std::to_string(ch->GetCode()) + " ";
                            bad = true;
                        }
                    }
                    previousQuad = q;
                }
                if (bad)
                    groupResult.AddMsg(ProbeStatus::LinkBitRateIncompatible, text, kCritical);
            }
            if (!bad) {
                // Reached only when every channel of the group is found, free and rate compatible.
                // A critical setup result still rules the group out as a candidate.
                groupResult.Append(unit.SetupLinkChannels(config, candidate.GetChannels()));
                if (groupResult.HasCritical()) {
                    bad = true;
                } else {
                    candidate.SetName(group.name);
                    link->TakeChannelGroup(candidate);
                }
            }
        }
        // Added after the specific cause, so a group's messages lead from the reason to the
        // outcome.
        if (bad)
            groupResult.AddMsg(ProbeStatus::LinkChannelGroupUnusable, "Group name = " + group.name,
                               kCritical);
        groupFailures.AppendIfCritical(groupResult);
    }

    // Kept apart from groupFailures because the two end differently: group failures are lowered to
    // errors if another group serves the link, while a critical message in here makes the creation
    // fail.
    VelResStd rest;
    bool ok = link->CandidateCount() != 0;
    if (!ok)
        rest.AddMsg(ProbeStatus::LinkNoValidChannelGroup, "", kCritical);
    if (ok) {
        // Register numbers are relative to the selected area, so the unit is chosen before the
        // read. Cage presence is refreshed ahead of SelectGroup so that it is current when the
        // group is chosen.
        regs_.SelectArea(RegBlock::kUnitArea, config.unitIndex);
        regs_.Read(kCageEvents);
        for (std::size_t c = 0; c < unit.CageCount(); ++c)
            unit.GetCage(c).UpdatePresence();
        const VelResStd selection = link->SelectGroup();
        rest.AppendIfCritical(selection);
        ok = !selection.HasCritical();
    }
    if (ok) {
        VelResStd setup;
        link->SetMemWriteCtl(unit.getMemWriteCtl());
        link->SetFifoTable(unit.getFifoTable());
        setup.AppendIfCritical(link->AllocateFifoConfigs(config.memorySegments, unit));
        LinkHandlerPool& pool = unit.getLinkHandlers();
        // A handler is requested even when the FIFO allocation has failed, so one reply can report
        // both shortages; the index is then given back below.
        const VelResVStd<uint8_t> handler = pool.Acquire();
        if (!handler.HasCritical())
            link->SetHandlerIndex(handler.getValue());
        setup.AppendIfCritical(handler);
        if (setup.HasCritical()) {
            rest.Append(setup);
            // kNone means that no index was acquired. Any other value was taken just above and
            // would be lost to the unit if the link went away without releasing it.
            if (link->GetHandlerIndex() != Link::kNone)
                pool.Release(link->GetHandlerIndex());
            ok = false;
        }
    }
    if (!ok) {
        link.reset();
        rest.AddMsg(ProbeStatus::LinkCreationFailed, failed, kCritical);
        // Group failures come first with their critical severity intact, then the later cause,
        // with the creation failure closing the list.
        result.Append(groupFailures);
        result.Append(rest);
        return result;
    }
    // Starting precedes listing, so RunLinks and the lookups never meet a link that has not been
    // started.
    link->Start();
    links_.push_back(std::move(link));
    result.Append(BelowCritical(groupFailures));
    result.AddText(LinkText(config.linkId) + " created.", StatusSeverity::Info);
    return result;
}

VelResStd LinkManager::DeleteLink(uint32_t linkId)
{
    VelResStd result;
    const std::string text = "index=" + std::to_string(linkId);
    auto it = std::find_if(links_.begin(), links_.end(), [&](const auto& l) { return l->GetId() == linkId; });
    if (it == links_.end()) {
        result.AddMsg(ProbeStatus::LinkIndexNotFound, text, kCritical);
        return result;
    }
    // The order matters: eye scan and IBERT stop while the link still exists, then its channels.
    // This reference dies with the erase, so the unit index is copied and the handler released
    // before it.
    Link& link = **it;
    RemoveEyeScan(linkId);
    if (link.getOperatingMode() == 1)
        StopIbert(link);
    link.StopChannels();
    const uint8_t unitIndex = link.getUnitIndex();
    Unit* unit = unitIndex < platform_.Units().Count() ? &platform_.Units().At(unitIndex) : nullptr;
    if (unit)
        unit->getLinkHandlers().Release(link.GetHandlerIndex());
    links_.erase(it);
    // Comes after the erase so that QPLLs the deleted link was using can count as idle.
    if (unit)
        unit->ReleaseIdleQplls();
    return result;
}

// --- lookups ------------------------------------------------------------------------

Link* LinkManager::FindLink(uint32_t linkId) const
{
    // The pointer stays valid while other links are added or removed, because the vector holds
    // owning pointers; deleting this link ends it.
    for (const auto& link : links_)
        if (link->GetId() == linkId)
            return link.get();
    return nullptr;
}

Link* LinkManager::FindLinkByChannel(uint8_t unitIndex, uint8_t channelCode) const
{
    for (const auto& link : links_)
        if (link->getUnitIndex() == unitIndex && link->FindChannel(channelCode))
            return link.get();
    return nullptr;
}

std::vector<uint32_t> LinkManager::LinkIdsOnUnit(uint8_t unitIndex) const
{
    // The ids are a copy, so a caller may delete links while walking it. With links 7, 9 and 12
    // and only 9 on another unit, the result is 7, 12.
    std::vector<uint32_t> ids;
    for (const auto& link : links_)
        if (link->getUnitIndex() == unitIndex)
            ids.push_back(link->GetId());
    return ids;
}

// --- per cycle -------------------------------------------------------------------------

void LinkManager::RunLinks(EventQueue& events)
{
    // Events come before the stepping, so a link restarted by one can take its first new step in
    // the same cycle. Entries are only read here, which leaves the queue intact for RunCaptures.
    if (!links_.empty()) {
        for (std::size_t i = 0; i < events.Size(); ++i) {
            const Event& event = events.At(i);
            if (event.kind == kChannelEvent)
                HandleChannelEvent(event);
            else if (event.kind == kHandlerEvent)
                HandleHandlerEvent(event);
        }
    }
    for (auto& link : links_) {
        // Selected anew for each link, as links may sit on different units and the previous one
        // may have left another area selected.
        regs_.SelectArea(RegBlock::kUnitArea, link->getUnitIndex());
        VelResStd collection;
        if (!link->EventsEmpty())
            collection.Append(link->HandleEvents());
        // Only operating mode 0 is stepped, and only until the link is enabled; a link in mode 1,
        // the mode in which DeleteLink stops IBERT, is left alone.
        if (link->getOperatingMode() == 0 && link->getState() != Link::kStateEnabled)
            collection.Append(link->Step());
        // Results without a critical message end here, since this step returns nothing.
        if (collection.HasCritical())
            SendNow(link->GetId(), collection);
    }
}

VelResStd LinkManager::RunCaptures(EventQueue& events)
{
    VelResStd result;
    // Each link's capture handler gets the whole queue, not a selection of events for its own
    // lanes.
    for (auto& link : links_)
        result.Append(link->GetCaptureQHandler().Run(events));
    return result;
}

VelResStd LinkManager::RunEyeScans()
{
    VelResStd result;
    for (auto& eyeScan : eyeScans_) {
        // A critical result goes two ways: straight to the sender under the link's id, and back to
        // the caller inside result.
        VelResStd run = eyeScan->Run();
        result.Append(run);
        if (run.HasCritical())
            SendNow(eyeScan->getLinkId(), run);
    }
    return result;
}

void LinkManager::RestartLink(Link& link, const std::vector<uint32_t>& codes)
{
    // The channels are stopped before synchronisation begins again. The codes go out in the order
    // given, each as a critical message of its own.
    link.StopChannels();
    link.RestartSync();
    VelResStd msgs;
    for (uint32_t code : codes)
        msgs.AddMsg(code, "link=" + std::to_string(link.GetId()), kCritical);
    SendNow(link.GetId(), msgs);
}

VelResVStd<bool> LinkManager::HandleChannelEvent(const Event& event)
{
    VelResVStd<bool> result(false);
    for (auto& link : links_) {
        // A link in the setup state is passed over, so the event does not restart it. The search
        // ends at the first match, so one event restarts at most one link.
        if (link->getUnitIndex() == event.unit && link->getState() != Link::kStateSetup &&
            link->FindChannel(event.index)) {
            RestartLink(*link, {ProbeStatus::LinkSyncRestarted, ProbeStatus::LinkDisabled});
            result.setValue(true);
            break;
        }
    }
    return result;
}

VelResVStd<bool> LinkManager::HandleHandlerEvent(const Event& event)
{
    VelResVStd<bool> result(false);
    for (auto& link : links_) {
        // Handler indices are per unit: the event's unit picks the link too.
        if (link->GetHandlerIndex() == event.index && link->getUnitIndex() == event.unit) {
            // The sequencer is enabled before RestartLink stops the channels and starts
            // synchronisation over. Unlike a channel event, this one applies in any link state.
            link->Sequencer().SetEnable(1);
            RestartLink(*link, {ProbeStatus::LnkHdlrAlignTimeout, ProbeStatus::LinkSyncRestarted,
                                ProbeStatus::LinkDisabled});
            result.setValue(true);
            break;
        }
    }
    return result;
}

// --- IBERT and eye scans --------------------------------------------------------------------

VelResStd LinkManager::ConfigureIbert(const IbertCmd& request, Link& link)
{
    return link.ConfigureIbert(request.getConfigs());
}

VelResStd LinkManager::StopIbert(Link& link)
{
    return link.StopIbert();
}

VelResVStd<IbertState> LinkManager::GetIbertState(const IbertStateReq& request)
{
    VelResVStd<IbertState> result;
    Link* link = FindLink(static_cast<uint32_t>(request.getUuid()));
    // An unknown id gives a critical message and no state, so callers have to check the result
    // before using its value.
    if (link)
        result.Take(link->GetIbertState());
    else
        result.AddMsg(ProbeStatus::IbertLinkNotFound, "LinkId=" + std::to_string(request.getUuid()),
                      kCritical);
    return result;
}

EyeScan* LinkManager::FindEyeScan(uint32_t linkId) const
{
    for (const auto& eyeScan : eyeScans_)
        if (eyeScan->getLinkId() == linkId)
            return eyeScan.get();
    return nullptr;
}

VelResStd LinkManager::StartEyeScan(const EyeScanReq& request)
{
    VelResStd result;
    const uint32_t id = static_cast<uint32_t>(request.getUuid());
    Link* link = FindLink(id);
    if (!link) {
        result.AddMsg(ProbeStatus::EyeScanLinkNotFound, "LinkId=" + std::to_string(id), kCritical);
        return result;
    }
    EyeScan* eyeScan = FindEyeScan(id);
    // An existing eye scan is reused: a second request for the same link goes to the same object,
    // which keeps the list at one entry per link.
    if (!eyeScan) {
        eyeScans_.push_back(std::make_unique<EyeScan>(regs_, ipRegs_, *link));
        eyeScan = eyeScans_.back().get();
    }
    result.Append(eyeScan->Start(request.getConfigs()));
    VelResStd started;
    started.AddText("Eyescan started for link(" + std::to_string(id) + ")", kCritical);
    SendNow(id, started);
    return result;
}

VelResStd LinkManager::StopEyeScan(const EyeScanReq& request)
{
    VelResStd result;
    const uint32_t id = static_cast<uint32_t>(request.getUuid());
    auto it =
        std::find_if(eyeScans_.begin(), eyeScans_.end(), [&](const auto& e) { return e->getLinkId() == id; });
    if (it == eyeScans_.end()) {
        result.AddMsg(ProbeStatus::EyeScanNoneForLink, "LinkId=" + std::to_string(id), kCritical);
        return result;
    }
    std::vector<int32_t> chIds;
    // Only the channels named in the request are passed on to be stopped. With two scans running,
    // stopping one keeps the eye scan; stopping the other brings ScanCount to 0 and removes it.
    for (std::size_t i = 0; i < request.getConfigs().Size(); ++i)
        chIds.push_back(request.getConfigs().At(i).getChId());
    result.AppendIfCritical((*it)->Stop(chIds));
    if ((*it)->ScanCount() == 0) {
        eyeScans_.erase(it);
        VelResStd stopped;
        stopped.AddText("All eyescans stopped in link(" + std::to_string(id) + ")", kCritical);
        SendNow(id, stopped);
    }
    return result;
}

// A link without an eye scan is a normal case here, as DeleteLink calls this for whichever link it
// deletes; StopEyeScan reports the same case as critical.
void LinkManager::RemoveEyeScan(uint32_t linkId)
{
    auto it = std::find_if(eyeScans_.begin(), eyeScans_.end(),
                           [&](const auto& e) { return e->getLinkId() == linkId; });
    if (it == eyeScans_.end())
        return;
    (*it)->StopAll();
    eyeScans_.erase(it);
}
