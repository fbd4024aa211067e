#include "probesw/core/StatusMsgEncoder.h"

#include "probesw/core/HostMboxMsg.h"

#include <memory>

StatusMsgEncoder::StatusMsgEncoder(HostTxQueue* queue) : queue_(queue), encoder_(&AppendFrame, this) {}

int StatusMsgEncoder::AppendFrame(void* context, const uint8_t* bytes, uint32_t length)
{
    auto* self = static_cast<StatusMsgEncoder*>(context);
    if (!self->queue_)
        return -1;
    auto msg = std::make_unique<HostMboxMsg>();
    msg->setIndex(0);
    msg->setType(MboxMsg::kTypeKComMsg);
    if (bytes && length > 0)
        msg->SetPayload(bytes, length);
    self->queue_->push_back(std::move(msg));
    return 0;
}
