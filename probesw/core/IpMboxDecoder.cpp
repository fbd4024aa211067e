/*
 * Empties the IP receive list and turns its messages into status messages for the sender and
 * events for the caller. A single collector serves the whole list, and critical findings are
 * handed over before the next message is taken, so that each report carries the right link.
 */
#include "probesw/core/IpMboxDecoder.h"

#include "probesw/core/HexText.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/core/VelResMsg.h"
#include "probesw/links/Link.h"
#include "probesw/links/LinkManager.h"

#include <string>

IpMboxDecoder::IpMboxDecoder() : sender_(StatusMsgSender::Instance()) {}

std::unique_ptr<EventQueue> IpMboxDecoder::Decode(IpRxList& list)
{
    auto events = std::make_unique<EventQueue>();
    VelResMsg collector(0, 0);
    while (!list.empty()) {
        // Ownership leaves the list before the pop, and the message is deleted at the end of this
        // pass.
        std::unique_ptr<IpMboxMsg> msg = std::move(list.front());
        list.pop_front();
        if (!msg)
            continue;
        switch (msg->getType()) {
        case MboxMsg::kTypeIpStatus:
            // No register access claimed this reply, so its arrival is reported first and its own
            // status bits after it.
            collector.AddMsg(ProbeStatus::IpAccessUnexpectedMsg,
                             "msgIndex=" + std::to_string(msg->getSendCounter()) +
                                 ", payload size=" + std::to_string(msg->PayloadSize()),
                             StatusSeverity::Critical);
            collector.Append(msg->StatusMsgs());
            break;
        case MboxMsg::kTypeIpEvent: {
            const VelResVStd<std::optional<Event>> decoded = msg->DecodeEvent();
            collector.Append(decoded);
            if (decoded.getValue())
                events->Push(*decoded.getValue());
            break;
        }
        default:
            collector.AddMsg(ProbeStatus::IpAccessUnknownMsgType, "type=" + HexText(msg->getType(), 2),
                             StatusSeverity::Critical);
            break;
        }
        if (collector.HasCritical()) {
            const Link* link =
                links_ ? links_->FindLinkByChannel(msg->getSubIndex(), msg->getIndex()) : nullptr;
            // Set afresh for each report; otherwise a message from an unknown channel would carry
            // the previous link's id.
            collector.setUuid(link ? static_cast<int32_t>(link->GetId()) : 0);
            if (sender_)
                sender_->SendMsgs(collector);
            else
                collector.ClearMsgs();
        }
    }
    return events;
}
