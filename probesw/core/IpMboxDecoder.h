#pragma once

#include "probesw/core/EventQueue.h"
#include "probesw/core/IpMboxMsg.h"

#include <memory>

class LinkManager;
class StatusMsgSender;

// What the target IPs sent that no register access waited for: status
// replies, events and anything unexpected. Each message's findings are sent
// at once, tagged with the id of the link that owns the channel (index) of
// the unit (sub-index) the message came from, or 0. Used on the
// probe-software thread only.
class IpMboxDecoder
{
public:
    IpMboxDecoder();

    void SetLinkManager(LinkManager* links) { links_ = links; }

    // Handles and deletes every message of the list, front first; returns
    // the events found (kind 5: a capture unit's IP memory overflowed).
    std::unique_ptr<EventQueue> Decode(IpRxList& list);

private:
    StatusMsgSender* sender_;
    LinkManager* links_ = nullptr;
};
