/*
 * Gives the base decoder a HostMsgHandler and keeps a typed pointer to it for setting the
 * callback.
 */
#include "hwlink/unit/KComHwMsgDecoder.h"

#include <memory>

KComHwMsgDecoder::KComHwMsgDecoder() : KComMsgDecoder(std::make_unique<HostMsgHandler>())
{
    hostHandler = static_cast<HostMsgHandler*>(&Handler());
}

void KComHwMsgDecoder::SetHwMsgCallback(HwMsgCallback callback, void* context)
{
    hostHandler->SetHwMsgCallback(callback, context);
}
