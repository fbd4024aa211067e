/*
 * Returns the delay of the current status-message sender, or null without one.
 */
#include "probesw/links/SenderDelay.h"

#include "probesw/core/StatusMsgSender.h"

const EmbSwDelay* SenderDelay()
{
    StatusMsgSender* sender = StatusMsgSender::Instance();
    return sender ? &sender->Delay() : nullptr;
}
