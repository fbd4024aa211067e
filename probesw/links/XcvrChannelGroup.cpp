#include "probesw/links/XcvrChannelGroup.h"

#include "probesw/links/XcvrChannel.h"

void XcvrChannelGroup::Clear()
{
    channels_.clear();
    name_.clear();
}

void XcvrChannelGroup::AddChannel(XcvrChannel* channel)
{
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
    if (!lanes.empty()) {
        result.setValue(false);
        result.AddMsg(0xF0010020, "Group[" + name_ + "].Channels = " + lanes, VelResStd::kCritical);
    }
    return result;
}

VelResStd XcvrChannelGroup::RemoveChannel(uint8_t code)
{
    VelResStd result;
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
        if ((*it)->GetCode() == code) {
            channels_.erase(it);
            return result;
        }
    }
    result.AddMsg(0xF01B0000, "ChId=" + std::to_string(code), VelResStd::kCritical);
    return result;
}
