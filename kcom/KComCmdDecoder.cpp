#include "kcom/KComCmdDecoder.h"

#include "kcom/KComMessages.h"

#include <memory>
#include <type_traits>

namespace {

// The message that carries a payload: a data reply is the message whose payload is the type
// of the handler result's value.
template <class Payload> struct KComMsgOf;
#define KCOM_MSG_OF(Kind, id, Payload, key, Header, Op)                                                      \
    template <> struct KComMsgOf<::Payload>                                                                  \
    {                                                                                                        \
        using Type = KComMsg_##Kind;                                                                         \
    };
KCOM_MSG_KINDS(KCOM_KIND_SKIP, KCOM_MSG_OF)
#undef KCOM_MSG_OF

// Where a command's payload lives while it is read and answered: in the reader's scope, but
// for the capture configuration, whose tree can be large, on the heap. The capture unit copies
// what it keeps, so the payload goes when the answer is out.
template <class P> class PayloadHolder
{
public:
    P& Get() { return payload_; }

private:
    P payload_;
};

template <> class PayloadHolder<CaptureUnitConfig>
{
public:
    CaptureUnitConfig& Get() { return *payload_; }

private:
    std::unique_ptr<CaptureUnitConfig> payload_ = std::make_unique<CaptureUnitConfig>();
};

// Walks the rest of a command: "seqNr" and every payload key decoded into payload (a repeated
// key decodes again into the same object). False when the payload's reader refused a document
// (the readers that return a verdict refuse a list beyond 255 entries).
template <class P> bool ReadPayload(BsonReader& r, const char* key, P& payload, uint32_t* seqNr)
{
    bool accepted = true;
    for (; r.HasElement(); r.Next()) {
        if (r.KeyIs("seqNr")) {
            KComActionDecoder::ReadSeqNr(r, seqNr);
        } else if (r.KeyIs(key)) {
            if constexpr (std::is_same_v<decltype(payload.Decode(BsonDoc())), bool>) {
                if (!payload.Decode(r.GetDocument()))
                    accepted = false;
            } else {
                payload.Decode(r.GetDocument());
            }
        }
    }
    return accepted;
}

// A register access carries its command's sequence number to the queue that answers it.
template <class P> P& WithSeqNr(P& payload, uint32_t seqNr)
{
    payload.setSeqNr(seqNr);
    return payload;
}

} // namespace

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

template <class T> void KComCmdDecoder::DataReply(uint32_t seqNr, const KComResultV<T>& result)
{
    if (result.IsCritical()) {
        sender_.SendMsgs(seqNr, 0, result.entries);
        return;
    }
    // Non-critical entries are not reported with a data reply.
    typename KComMsgOf<T>::Type msg;
    msg.setSequenceNr(seqNr);
    msg.setUuid(0);
    msg.Set(result.value);
    sender_.SendAction(msg);
}

void KComCmdDecoder::Queued(uint32_t seqNr, const KComResult& result)
{
    if (result.IsCritical())
        sender_.SendMsgs(seqNr, result.uuid, result.entries);
}

void KComCmdDecoder::ReadCmdLed(BsonReader& r)
{
    uint32_t seqNr = 0;
    bool enable = false;
    for (; r.HasElement(); r.Next()) {
        if (r.KeyIs("seqNr"))
            ReadSeqNr(r, &seqNr);
        else if (r.KeyIs("enable"))
            r.GetBool(&enable);
    }
    handler_.Led(seqNr, enable);
}

void KComCmdDecoder::ReadCmdSendDebug(BsonReader& r)
{
    uint32_t seqNr = 0;
    std::string text;
    for (; r.HasElement(); r.Next()) {
        if (r.KeyIs("seqNr"))
            ReadSeqNr(r, &seqNr);
        else if (r.KeyIs("cmd"))
            r.GetString(&text);
    }
    handler_.SendDebug(seqNr, text);
}

void KComCmdDecoder::AnswerCaptureRun(uint32_t seqNr, const CaptureUnitRun& payload)
{
    const int32_t uuid = payload.NrOfUuids() != 0 ? payload.GetUuid(0) : 0;
    const KComResultV<uint64_t> result = handler_.CaptureRun(payload);
    if (payload.getAction() != 4) {
        Acknowledge(seqNr, uuid, result);
        return;
    }
    // The download's configuration answers with the number of bytes it will transfer.
    sender_.SendMsgs(seqNr, uuid, result.entries);
    KComMsg_CmdAckValue ack;
    ack.setSequenceNr(seqNr);
    ack.setUuid(uuid);
    ack.setSuccess(!result.IsCritical());
    ack.setValue(static_cast<int64_t>(result.value));
    sender_.SendAction(ack);
}

void KComCmdDecoder::AnswerMemoryAllocation(uint32_t seqNr, const MemoryAllocation& payload)
{
    if (payload.getType() == 1)
        Acknowledge(seqNr, 0, handler_.AllocateLinkMemory(payload));
    else
        Acknowledge(seqNr, 0, handler_.AllocateUnitMemory(payload));
}

void KComCmdDecoder::AnswerGetSystemInfo(uint32_t seqNr, const SystemInfoReq&)
{
    DataReply(seqNr, handler_.GetSystemInfo());
}

void KComCmdDecoder::AnswerEyeScanReq(uint32_t seqNr, const EyeScanReq& payload)
{
    const KComResult result = handler_.EyeScanReq(payload);
    // A started scan reports itself (EyeScanStarted, values).
    if (payload.getStop())
        Acknowledge(seqNr, 0, result);
    else if (result.IsCritical())
        sender_.SendMsgs(seqNr, 0, result.entries);
}

void KComCmdDecoder::AnswerProgramFlash(uint32_t seqNr, const ProgramFlash& payload)
{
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
}

// A row's Answer: seqNr and payload are the command's, Kind names the handler's operation.
#define KCOM_CMD_ANSWER_Ack(Kind) Acknowledge(seqNr, 0, handler_.Kind(payload))
#define KCOM_CMD_ANSWER_AckUuid(Kind) Acknowledge(seqNr, payload.getUuid(), handler_.Kind(payload))
#define KCOM_CMD_ANSWER_AckLinkId(Kind) Acknowledge(seqNr, payload.getLinkId(), handler_.Kind(payload))
#define KCOM_CMD_ANSWER_Data(Kind) DataReply(seqNr, handler_.Kind(payload))
#define KCOM_CMD_ANSWER_Queued(Kind) Queued(seqNr, handler_.Kind(WithSeqNr(payload, seqNr)))
#define KCOM_CMD_ANSWER_Own(Kind) Answer##Kind(seqNr, payload)

KComDecodeStatus KComCmdDecoder::DecodeElement(const BsonReader& element)
{
    BsonReader r;
    int32_t id = 0;
    if (!OpenAction(element, "cmd", &r, &id))
        return KComDecodeStatus::Ignored;

    switch (id) {
#define KCOM_READ_FIELDS(Kind, id)                                                                           \
    case kKComCmd##Kind:                                                                                     \
        ReadCmd##Kind(r);                                                                                    \
        break;
#define KCOM_READ_PAYLOAD(Kind, id, Payload, key, Answer)                                                    \
    case kKComCmd##Kind: {                                                                                   \
        uint32_t seqNr = 0;                                                                                  \
        PayloadHolder<::Payload> holder;                                                                     \
        ::Payload& payload = holder.Get();                                                                   \
        if (!ReadPayload(r, key, payload, &seqNr))                                                           \
            return KComDecodeStatus::ListTooLong;                                                            \
        KCOM_CMD_ANSWER_##Answer(Kind);                                                                      \
        break;                                                                                               \
    }
        KCOM_CMD_KINDS(KCOM_READ_FIELDS, KCOM_READ_PAYLOAD)
#undef KCOM_READ_FIELDS
#undef KCOM_READ_PAYLOAD
    default:
        return KComDecodeStatus::Ignored;
    }
    return KComDecodeStatus::Ok;
}

#undef KCOM_CMD_ANSWER_Ack
#undef KCOM_CMD_ANSWER_AckUuid
#undef KCOM_CMD_ANSWER_AckLinkId
#undef KCOM_CMD_ANSWER_Data
#undef KCOM_CMD_ANSWER_Queued
#undef KCOM_CMD_ANSWER_Own
