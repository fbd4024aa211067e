#pragma once

#include "hwlink/unit/HostMsgHandler.h"
#include "kcom/KComMsgDecoder.h"

// The message decoder of one probe or board channel: decodes message frames
// and hands every resulting hardware message to the callback its owner sets
// right after construction, before the first Decode. Runs on the owner's
// reader thread.
class KComHwMsgDecoder : public KComMsgDecoder
{
public:
    KComHwMsgDecoder();

    void SetHwMsgCallback(HwMsgCallback callback, void* context);

private:
    HostMsgHandler* hostHandler; // owned by the base
};
