#pragma once

#include "kcom/KComAction.h"
#include "kcom/KComResult.h"

#include <vector>

// How the command decoder answers: the probe software's status-message sender
// implements it on the probe's host transmit queue.
class KComReplySender
{
public:
    virtual ~KComReplySender() = default;
    // One Generic message per entry, in order, with this sequence number and
    // uuid (severity and text from the status-code table for coded entries).
    virtual void SendMsgs(uint32_t seqNr, int32_t uuid, const std::vector<KComResultEntry>& entries) = 0;
    // Encodes one message (acknowledgement or data reply) into the queue.
    virtual void SendAction(const KComMsg& msg) = 0;
};
