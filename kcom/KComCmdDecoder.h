#pragma once

#include "kcom/KComActionDecoder.h"
#include "kcom/KComCmdHandler.h"
#include "kcom/KComReplySender.h"

// Probe side: decodes command frames ("cmd"), calls the KComCmdHandler operation
// of each command and answers through the reply sender:
//  - acknowledgement: the result's entries as Generic messages, then a CmdAck
//    (success = no critical entry);
//  - data reply: the entries alone when one is critical, else the data message;
//  - register accesses: the handler queues them and the queue answers.
// Runs only on the probe-software thread; handler and sender are not owned.
class KComCmdDecoder : public KComActionDecoder
{
public:
    KComCmdDecoder(KComCmdHandler& handler, KComReplySender& sender) : handler_(handler), sender_(sender) {}

protected:
    KComDecodeStatus DecodeElement(const BsonReader& element) override;

private:
    void Acknowledge(uint32_t seqNr, int32_t uuid, const KComResult& result);
    template <class Msg, class T> void DataReply(uint32_t seqNr, const KComResultV<T>& result);

    KComCmdHandler& handler_;
    KComReplySender& sender_;
};
