#include "probesw/links/Link.h"

#include "probesw/links/XcvrChannel.h"

XcvrChannel* Link::FindChannel(uint8_t code) const
{
    for (std::size_t i = 0; i < activeGroup_.Size(); ++i) {
        XcvrChannel* channel = activeGroup_.At(static_cast<uint8_t>(i));
        if (channel && channel->GetCode() == code)
            return channel;
    }
    return nullptr;
}
