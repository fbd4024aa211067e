#include "kcom/KComCmdDecoder.h"

#include "kcom/KComMessages.h"

#include <memory>

void KComCmdDecoder::Acknowledge(uint32_t seqNr, int32_t uuid, const KComResult& result)
{
    const bool success = !result.IsCritical();
    sender_.SendMsgs(seqNr, uuid, result.entries);
    KComMsg_CmdAck ack;
    ack.setSequenceNr(seqNr);
    ack.setUuid(uuid);
    ack.setSuccess(success);
    sender_.SendAction(ack);
}

template <class Msg, class T> void KComCmdDecoder::DataReply(uint32_t seqNr, const KComResultV<T>& result)
{
    if (result.IsCritical()) {
        sender_.SendMsgs(seqNr, 0, result.entries);
        return;
    }
    // Non-critical entries are not reported with a data reply.
    Msg msg;
    msg.setSequenceNr(seqNr);
    msg.setUuid(0);
    msg.Set(result.value);
    sender_.SendAction(msg);
}

KComDecodeStatus KComCmdDecoder::DecodeElement(const BsonReader& element)
{
    BsonReader r;
    int32_t id = 0;
    if (!OpenAction(element, "cmd", &r, &id))
        return KComDecodeStatus::Ignored;

    uint32_t seqNr = 0;
    // Walks the rest of the command: "seqNr" and every payload key decoded
    // into payload (a repeated key decodes again into the same object).
    auto readPayload = [&](const char* key, auto& payload) {
        for (; r.HasElement(); r.Next()) {
            if (r.KeyIs("seqNr"))
                ReadSeqNr(r, &seqNr);
            else if (r.KeyIs(key))
                payload.Decode(r.GetDocument());
        }
    };
    // Same for the two payloads whose reader refuses a list beyond 255 entries.
    auto readLimited = [&](const char* key, auto& payload) {
        bool withinLimit = true;
        for (; r.HasElement(); r.Next()) {
            if (r.KeyIs("seqNr"))
                ReadSeqNr(r, &seqNr);
            else if (r.KeyIs(key) && !payload.Decode(r.GetDocument()))
                withinLimit = false;
        }
        return withinLimit;
    };

    switch (id) {
    case kKComCmdLed: {
        bool enable = false;
        for (; r.HasElement(); r.Next()) {
            if (r.KeyIs("seqNr"))
                ReadSeqNr(r, &seqNr);
            else if (r.KeyIs("enable"))
                r.GetBool(&enable);
        }
        handler_.Led(seqNr, enable);
        break;
    }
    case kKComCmdSendDebug: {
        std::string text;
        for (; r.HasElement(); r.Next()) {
            if (r.KeyIs("seqNr"))
                ReadSeqNr(r, &seqNr);
            else if (r.KeyIs("cmd"))
                r.GetString(&text);
        }
        handler_.SendDebug(seqNr, text);
        break;
    }
    case kKComCmdCreateLink: {
        CreateLink payload;
        readPayload("CreateLink", payload);
        Acknowledge(seqNr, payload.getUuid(), handler_.CreateLink(payload));
        break;
    }
    case kKComCmdDeleteLink: {
        DeleteLink payload;
        readPayload("DeleteLink", payload);
        Acknowledge(seqNr, payload.getUuid(), handler_.DeleteLink(payload));
        break;
    }
    case kKComCmdCaptureConfig: {
        // The one payload on the heap: the tree can be large. The capture
        // unit copies what it keeps, so it goes when the answer is out.
        auto payload = std::make_unique<CaptureUnitConfig>();
        readPayload("CaptureUnitConfig", *payload);
        Acknowledge(seqNr, payload->getLinkId(), handler_.CaptureConfig(*payload));
        break;
    }
    case kKComCmdCaptureRun: {
        CaptureUnitRun payload;
        if (!readLimited("CaptureUnitRun", payload))
            return KComDecodeStatus::ListTooLong;
        const int32_t uuid = payload.NrOfUuids() != 0 ? payload.GetUuid(0) : 0;
        const KComResultV<uint64_t> result = handler_.CaptureRun(payload);
        if (payload.getAction() == 4) {
            const bool success = !result.IsCritical();
            sender_.SendMsgs(seqNr, uuid, result.entries);
            KComMsg_CmdAckValue ack;
            ack.setSequenceNr(seqNr);
            ack.setUuid(uuid);
            ack.setSuccess(success);
            ack.setValue(static_cast<int64_t>(result.value));
            sender_.SendAction(ack);
        } else {
            Acknowledge(seqNr, uuid, result);
        }
        break;
    }
    case kKComCmdCaptureStateReq: {
        CaptureStateReq payload;
        readPayload("CaptureStateReq", payload);
        DataReply<KComMsg_CaptureState>(seqNr, handler_.CaptureStateReq(payload));
        break;
    }
    case kKComCmdDeleteCapture: {
        DeleteCapture payload;
        readPayload("DeleteCapture", payload);
        Acknowledge(seqNr, 0, handler_.DeleteCapture(payload));
        break;
    }
    case kKComCmdDataAndTrigger: {
        DataAndTriggerReq payload;
        readPayload("DataAndTriggerReq", payload);
        DataReply<KComMsg_DataAndTrigger>(seqNr, handler_.DataAndTrigger(payload));
        break;
    }
    case kKComCmdProbeRegisterAccess: {
        ProbeRegisterAccess payload;
        readPayload("ProbeRegAccess", payload);
        payload.setSeqNr(seqNr);
        const KComResult result = handler_.ProbeRegisterAccess(payload);
        if (result.IsCritical())
            sender_.SendMsgs(seqNr, 0, result.entries);
        break;
    }
    case kKComCmdIpRegisterAccess: {
        IpRegisterAccess payload;
        readPayload("IpRegAccess", payload);
        payload.setSeqNr(seqNr);
        const KComResult result = handler_.IpRegisterAccess(payload);
        if (result.IsCritical())
            sender_.SendMsgs(seqNr, result.uuid, result.entries);
        break;
    }
    case kKComCmdMemoryAllocation: {
        MemoryAllocation payload;
        readPayload("memoryAllocation", payload);
        if (payload.getType() == 1) {
            Acknowledge(seqNr, 0, handler_.AllocateLinkMemory(payload));
        } else {
            Acknowledge(seqNr, 0, handler_.AllocateUnitMemory(payload));
        }
        break;
    }
    case kKComCmdGetSystemInfo: {
        for (; r.HasElement(); r.Next()) {
            if (r.KeyIs("seqNr"))
                ReadSeqNr(r, &seqNr);
        }
        DataReply<KComMsg_SystemInfo>(seqNr, handler_.GetSystemInfo());
        break;
    }
    case kKComCmdHwUuids: {
        HwUuids payload;
        if (!readLimited("HwUuids", payload))
            return KComDecodeStatus::ListTooLong;
        Acknowledge(seqNr, 0, handler_.HwUuids(payload));
        break;
    }
    case kKComCmdIpInfoReq: {
        IpInfoReq payload;
        readPayload("IpInfoReq", payload);
        DataReply<KComMsg_IpInfo>(seqNr, handler_.IpInfoReq(payload));
        break;
    }
    case kKComCmdDiagnosticMode: {
        DiagnosticMode payload;
        readPayload("DiagnosticMode", payload);
        Acknowledge(seqNr, payload.getUuid(), handler_.DiagnosticMode(payload));
        break;
    }
    case kKComCmdEyeScanReq: {
        EyeScanReq payload;
        readPayload("EyeScanReq", payload);
        const KComResult result = handler_.EyeScanReq(payload);
        // A started scan reports itself (EyeScanStarted, values).
        if (payload.getStop())
            Acknowledge(seqNr, 0, result);
        else if (result.IsCritical())
            sender_.SendMsgs(seqNr, 0, result.entries);
        break;
    }
    case kKComCmdIbertCmd: {
        IbertCmd payload;
        readPayload("IbertCmd", payload);
        Acknowledge(seqNr, payload.getUuid(), handler_.IbertCmd(payload));
        break;
    }
    case kKComCmdIbertStateReq: {
        IbertStateReq payload;
        readPayload("IbertStateReq", payload);
        DataReply<KComMsg_IbertState>(seqNr, handler_.IbertStateReq(payload));
        break;
    }
    case kKComCmdProgramFlash: {
        ProgramFlash payload;
        readPayload("ProgramFlash", payload);
        const KComResult result = handler_.ProgramFlash(payload);
        const bool critical = result.IsCritical();
        if (critical)
            sender_.SendMsgs(seqNr, 0, result.entries);
        if (payload.getLast()) {
            KComMsg_ProgramFlash reply;
            reply.setSequenceNr(seqNr);
            ProgramFlashReply value;
            value.setSuccess(!critical);
            reply.Set(value);
            sender_.SendAction(reply);
        }
        break;
    }
    default:
        return KComDecodeStatus::Ignored;
    }
    return KComDecodeStatus::Ok;
}
