#include "kcom/KComMsgDecoder.h"

#include "kcom/KComAction.h"

KComMsgDecoder::KComMsgDecoder(std::unique_ptr<MsgHandler> handler) : handler_(std::move(handler)) {}

namespace {

// The fields a message reader may find besides its body.
struct MsgFields
{
    uint32_t seqNr = 0;
    int32_t uuid = 0;
};

// Reads one message's elements after "id", up to the end of its document.
class MsgReader
{
public:
    explicit MsgReader(BsonReader& r) : r_(r) {}

    MsgFields fields;

    // Every payload key decodes into payload.
    template <class P> void ReadPayload(const char* key, P& payload)
    {
        for (; r_.HasElement(); r_.Next()) {
            if (!Header() && r_.KeyIs(key))
                payload.Decode(r_.GetDocument());
        }
    }

    void ReadLed(MsgHandler& h)
    {
        bool enable = false;
        for (; r_.HasElement(); r_.Next()) {
            if (!Header() && r_.KeyIs("enable"))
                r_.GetBool(&enable);
        }
        h.Led(enable);
    }

    void ReadGeneric(MsgHandler& h)
    {
        int32_t type = 0;
        int32_t code = 0;
        std::string text;
        for (; r_.HasElement(); r_.Next()) {
            if (Header())
                continue;
            if (r_.KeyIs("type"))
                r_.GetInt32(&type);
            else if (r_.KeyIs("code"))
                r_.GetInt32(&code);
            else if (r_.KeyIs("msg"))
                r_.GetString(&text);
        }
        h.GenericMsg(fields.seqNr, fields.uuid, static_cast<StatusSeverity>(type), code, text);
    }

    void ReadCmdAck(MsgHandler& h)
    {
        bool success = false;
        for (; r_.HasElement(); r_.Next()) {
            if (!Header() && r_.KeyIs("success"))
                r_.GetBool(&success);
        }
        h.CmdAckMsg(fields.seqNr, fields.uuid, success);
    }

    void ReadCmdAckValue(MsgHandler& h)
    {
        bool success = false;
        int64_t value = 0;
        for (; r_.HasElement(); r_.Next()) {
            if (Header())
                continue;
            if (r_.KeyIs("success"))
                r_.GetBool(&success);
            else if (r_.KeyIs("value"))
                r_.GetInt64(&value);
        }
        h.CmdAckValueMsg(fields.seqNr, fields.uuid, success, value);
    }

private:
    // Reads the header keys; true when the key was one of them.
    bool Header()
    {
        if (r_.KeyIs("seqNr")) {
            KComMsgDecoder::ReadSeqNr(r_, &fields.seqNr);
            return true;
        }
        if (r_.KeyIs("uuid")) {
            r_.GetInt32(&fields.uuid);
            return true;
        }
        return false;
    }

    BsonReader& r_;
};

} // namespace

KComDecodeStatus KComMsgDecoder::DecodeElement(const BsonReader& element)
{
    BsonReader r;
    int32_t id = 0;
    if (!OpenAction(element, "msg", &r, &id))
        return KComDecodeStatus::Ignored;

    MsgReader reader(r);
    MsgHandler& h = *handler_;
    switch (id) {
#define KCOM_READ_FIELDS(Kind, id)                                                                           \
    case kKComMsg##Kind:                                                                                     \
        reader.Read##Kind(h);                                                                                \
        break;
#define KCOM_READ_PAYLOAD(Kind, id, Payload, key, Header, Op)                                                \
    case kKComMsg##Kind: {                                                                                   \
        ::Payload payload;                                                                                   \
        reader.ReadPayload(key, payload);                                                                    \
        h.Op(KCOM_MSG_ARGS_##Header(reader.fields) payload);                                                 \
        break;                                                                                               \
    }
        KCOM_MSG_KINDS(KCOM_READ_FIELDS, KCOM_READ_PAYLOAD)
#undef KCOM_READ_FIELDS
#undef KCOM_READ_PAYLOAD
    default:
        return KComDecodeStatus::Ignored;
    }
    return KComDecodeStatus::Ok;
}
