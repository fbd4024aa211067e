/*
 * Connects the KCom encoder to a host TX queue: an encoded frame comes back through AppendFrame,
 * whose context is this object, and AppendToQueue wraps it in a mailbox message.
 */
#include "probesw/core/StatusMsgEncoder.h"

#include "probesw/core/HostMboxMsg.h"

#include <memory>

StatusMsgEncoder::StatusMsgEncoder(HostTxQueue* queue) : queue_(queue), encoder_(&AppendFrame, this) {}

int StatusMsgEncoder::AppendFrame(void* context, const uint8_t* bytes, uint32_t length)
{
    return AppendToQueue(static_cast<StatusMsgEncoder*>(context)->queue_, bytes, length);
}

int StatusMsgEncoder::AppendToQueue(void* queue, const uint8_t* bytes, uint32_t length)
{
    auto* q = static_cast<HostTxQueue*>(queue);
    if (!q)
        return -1;
    auto msg = std::make_unique<HostMboxMsg>();
    msg->setIndex(0);
    msg->setType(MboxMsg::kTypeKComMsg);
    // An empty frame is still queued, as a message without payload.
    if (bytes && length > 0)
        msg->SetPayload(bytes, length);
    q->push_back(std::move(msg));
    return 0;
}
