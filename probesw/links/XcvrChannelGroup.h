#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <string>
#include <vector>

class XcvrChannel;

// The ordered channels a link works with. The channels belong to their
// quads; the group only lists them.
class XcvrChannelGroup
{
public:
    XcvrChannelGroup() = default;
    ~XcvrChannelGroup() { Clear(); }
    XcvrChannelGroup(const XcvrChannelGroup&) = default;
    XcvrChannelGroup& operator=(const XcvrChannelGroup&) = default;

    void Clear();
    // The channel's group position becomes its index in the group.
    void AddChannel(XcvrChannel* channel);
    // The caller passes an index below Size.
    XcvrChannel* At(uint8_t index) const { return channels_[index]; }
    std::vector<XcvrChannel*> GetChannels() const { return channels_; }
    std::size_t Size() const { return channels_.size(); }

    // Value true when every channel has its cable; else 0xF0010020 naming
    // the lanes without one.
    VelResVStd<bool> CheckPlugged() const;
    // Removes the first channel with the code; the others keep their order
    // and group positions. 0xF01B0000 when none has it.
    VelResStd RemoveChannel(uint8_t code);

    const std::string& GetName() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

private:
    std::string name_;
    std::vector<XcvrChannel*> channels_;
};
