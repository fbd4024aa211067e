#pragma once

#include "kcom/KComActionDecoder.h"
#include "kcom/KComCmdHandler.h"
#include "kcom/KComReplySender.h"

// Probe side: decodes command frames ("cmd"), calls the KComCmdHandler operation
// of each command and answers through the reply sender, each command as its row
// of KCOM_CMD_KINDS says (kcom/KComActionKinds.h):
//  - acknowledgement: the result's entries as Generic messages, then a CmdAck
//    (success = no critical entry);
//  - data reply: the entries alone when one is critical, else the data message;
//  - register accesses: the handler queues them and the queue answers;
//  - the commands answered in a way of their own (Answer<Kind>).
// Runs only on the probe-software thread; handler and sender are not owned.
class KComCmdDecoder : public KComActionDecoder
{
public:
    KComCmdDecoder(KComCmdHandler& handler, KComReplySender& sender) : handler_(handler), sender_(sender) {}

protected:
    KComDecodeStatus DecodeElement(const BsonReader& element) override;

private:
    void Acknowledge(uint32_t seqNr, int32_t uuid, const KComResult& result);
    template <class T> void DataReply(uint32_t seqNr, const KComResultV<T>& result);
    void Queued(uint32_t seqNr, const KComResult& result);

    // The fields of the commands without a payload class.
    void ReadCmdLed(BsonReader& r);
    void ReadCmdSendDebug(BsonReader& r);

    // The commands whose row answers Own.
    void AnswerCaptureRun(uint32_t seqNr, const CaptureUnitRun& payload);
    void AnswerMemoryAllocation(uint32_t seqNr, const MemoryAllocation& payload);
    void AnswerGetSystemInfo(uint32_t seqNr, const SystemInfoReq& payload);
    void AnswerEyeScanReq(uint32_t seqNr, const EyeScanReq& payload);
    void AnswerProgramFlash(uint32_t seqNr, const ProgramFlash& payload);

    KComCmdHandler& handler_;
    KComReplySender& sender_;
};
