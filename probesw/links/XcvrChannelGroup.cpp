/*
 * Keeps an ordered list of channel pointers it does not own. Adding a channel stamps it with its
 * place in the list, removing and clearing only drop pointers, and the plug check asks each listed
 * channel in turn.
 */
#include "probesw/links/XcvrChannelGroup.h"

#include "probesw/core/ProbeStatus.h"

#include "probesw/links/XcvrChannel.h"

void XcvrChannelGroup::Clear()
{
    channels_.clear();
    name_.clear();
}

void XcvrChannelGroup::AddChannel(XcvrChannel* channel)
{
    // The size is read before the push, so it is the index the channel is about to get: 0 for the
    // first.
    channel->SetGroupPos(static_cast<uint8_t>(channels_.size()));
    channels_.push_back(channel);
}

VelResVStd<bool> XcvrChannelGroup::CheckPlugged() const
{
    VelResVStd<bool> result(true);
    std::string lanes;
    for (const XcvrChannel* ch : channels_)
        if (!ch->IsCablePlugged())
            lanes += std::to_string(ch->GetLane()) + " ";
    // No lane text means nothing to report, so an empty group counts as plugged.
    if (!lanes.empty()) {
        result.setValue(false);
        result.AddMsg(ProbeStatus::LinkCablesNotPlugged, "Group[" + name_ + "].Channels = " + lanes,
                      StatusSeverity::Critical);
    }
    return result;
}

VelResStd XcvrChannelGroup::RemoveChannel(uint8_t code)
{
    VelResStd result;
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
        if ((*it)->GetCode() == code) {
            // erase invalidates the iterator, so the loop must end here.
            channels_.erase(it);
            return result;
        }
    }
    result.AddMsg(ProbeStatus::ChGrpChannelNotFound, "ChId=" + std::to_string(code),
                  StatusSeverity::Critical);
    return result;
}
