/*
 * Turns an action into a frame in two layers: an inner document with the id and body, wrapped in
 * an outer one under the encoder's tag. Encode drives the steps, calling the virtual WriteBody for
 * the content and the virtual Send for delivery. The bodies are chosen by switches generated from
 * the kind lists, which pair each id with a writer function or a payload class.
 */
#include "kcom/KComActionEncoder.h"

#include "kcom/KComCommands.h"
#include "kcom/KComMessages.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The id picks C, but the object's real class is checked as well, because a message's id can be
// set apart from its class. On a mismatch nothing is written, and the frame keeps its header
// fields without a payload.
template <class C> void WritePayloadOf(const KComAction& action, BsonWriter& w)
{
    if (const auto* typed = dynamic_cast<const C*>(&action))
        typed->Payload().Encode(w);
}

// The commands without a class: no command carries the flag or the text, and
// nothing in the server sends them.
void WriteCmdLed(const KComAction&, BsonWriter& w)
{
    w.AppendBool("enable", 0);
}

void WriteCmdSendDebug(const KComAction&, BsonWriter& w)
{
    w.AppendString("cmd", "");
}

void WriteMsgLed(const KComAction&, BsonWriter& w)
{
    w.AppendBool("enable", 0);
}

void WriteMsgGeneric(const KComAction& action, BsonWriter& w)
{
    if (const auto* g = dynamic_cast<const KComMsg_Generic*>(&action)) {
        w.AppendInt32("type", static_cast<int32_t>(g->getType()));
        // Severity None has no code or text, so the body is then "type" alone.
        if (g->getType() != StatusSeverity::None) {
            w.AppendInt32("code", g->getCode());
            w.AppendString("msg", g->getText().c_str());
        }
    }
}

void WriteMsgCmdAck(const KComAction& action, BsonWriter& w)
{
    if (const auto* a = dynamic_cast<const KComMsg_CmdAck*>(&action))
        w.AppendBool("success", a->getSuccess());
}

void WriteMsgCmdAckValue(const KComAction& action, BsonWriter& w)
{
    if (const auto* a = dynamic_cast<const KComMsg_CmdAckValue*>(&action)) {
        w.AppendBool("success", a->getSuccess());
        w.AppendInt64("value", a->getValue());
    }
}

// An id without a row gets no body at all, not even "seqNr".
bool IsCommandWithBody(int32_t id)
{
    // Generated from the same list as the switch in WriteBody, so a new row is accepted here
    // without an edit.
    switch (id) {
#define KCOM_CMD_CASE_F(Kind, id) case kKComCmd##Kind:
#define KCOM_CMD_CASE_P(Kind, id, Payload, key, Answer) case kKComCmd##Kind:
        KCOM_CMD_KINDS(KCOM_CMD_CASE_F, KCOM_CMD_CASE_P)
#undef KCOM_CMD_CASE_F
#undef KCOM_CMD_CASE_P
        return true;
    default:
        return false;
    }
}

bool IsMessageWithBody(int32_t id)
{
    switch (id) {
#define KCOM_MSG_CASE_F(Kind, id) case kKComMsg##Kind:
#define KCOM_MSG_CASE_P(Kind, id, Payload, key, Header, Op) case kKComMsg##Kind:
        KCOM_MSG_KINDS(KCOM_MSG_CASE_F, KCOM_MSG_CASE_P)
#undef KCOM_MSG_CASE_F
#undef KCOM_MSG_CASE_P
        return true;
    default:
        return false;
    }
}

} // namespace

// The base class discards the frame; derived encoders override this to deliver it.
void KComActionEncoder::Send(const uint8_t*, uint32_t) {}

void KComActionEncoder::Encode(const KComAction& action)
{
    // Both writers finish when this scope ends, also when a step throws.
    BsonWriter inner;
    // The id has to come first: KComActionDecoder::OpenAction leaves its reader just behind "id",
    // so a field written earlier would be passed over.
    inner.AppendInt32("id", action.getId());
    WriteBody(action, inner);
    BsonWriter outer;
    outer.AppendDocument(TagName(), kBsonDocument, inner);
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // On failure Send is still called, with null and 0, so the receiver learns that a frame was
    // lost. Otherwise the bytes belong to outer and last until this function returns, which is why
    // Send must finish with them during the call.
    if (!outer.GetBuffer(&bytes, &length)) {
        bytes = nullptr;
        length = 0;
    }
    Send(bytes, length);
}

void KComCmdEncoder::Send(const uint8_t* bytes, uint32_t length)
{
    // Without a callback the frame is dropped silently.
    if (callback_ != nullptr)
        callback_(context_, bytes, length);
}

void KComCmdEncoder::WriteBody(const KComAction& action, BsonWriter& w) const
{
    const int32_t id = action.getId();
    const auto* cmd = dynamic_cast<const KComCmd*>(&action);
    // For a message object or an unlisted id the frame carries "id" alone.
    if (cmd == nullptr || !IsCommandWithBody(id))
        return;
    // The cast keeps the bit pattern: 0xFFFFFFFF is written as -1, and
    // KComActionDecoder::ReadSeqNr casts it back.
    w.AppendInt32("seqNr", static_cast<int32_t>(cmd->getSequenceNr()));
    switch (id) {
// A row without a payload needs a function named WriteCmd plus its kind, or the build fails.
#define KCOM_CMD_BODY_F(Kind, id)                                                                            \
    case kKComCmd##Kind:                                                                                     \
        WriteCmd##Kind(action, w);                                                                           \
        break;
#define KCOM_CMD_BODY_P(Kind, id, Payload, key, Answer)                                                      \
    case kKComCmd##Kind:                                                                                     \
        WritePayloadOf<KComCmd_##Kind>(action, w);                                                           \
        break;
        KCOM_CMD_KINDS(KCOM_CMD_BODY_F, KCOM_CMD_BODY_P)
#undef KCOM_CMD_BODY_F
#undef KCOM_CMD_BODY_P
    default:
        break;
    }
}

void KComMsgEncoder::Send(const uint8_t* bytes, uint32_t length)
{
    // 65535 bytes still pass and 65536 are dropped. An empty frame is under the limit and reaches
    // the callback.
    if (length > kKComMaxMsgFrame) {
        ++dropped_;
        std::printf("KComMsgEncoder::Send, frame of %" PRIu32 " bytes exceeds %" PRIu32 ", dropped\n", length,
                    kKComMaxMsgFrame);
        return;
    }
    if (callback_ != nullptr)
        callback_(context_, bytes, length);
}

void KComMsgEncoder::WriteBody(const KComAction& action, BsonWriter& w) const
{
    const int32_t id = action.getId();
    const auto* msg = dynamic_cast<const KComMsg*>(&action);
    // Tested before anything is appended, so an action without a body gets neither "seqNr" nor
    // "uuid".
    if (msg == nullptr || !IsMessageWithBody(id))
        return;
    w.AppendInt32("seqNr", static_cast<int32_t>(msg->getSequenceNr()));
    w.AppendInt32("uuid", msg->getUuid());
    switch (id) {
#define KCOM_MSG_BODY_F(Kind, id)                                                                            \
    case kKComMsg##Kind:                                                                                     \
        WriteMsg##Kind(action, w);                                                                           \
        break;
// Only Kind matters here; the key under which the payload appears is written by the payload's own
// Encode.
#define KCOM_MSG_BODY_P(Kind, id, Payload, key, Header, Op)                                                  \
    case kKComMsg##Kind:                                                                                     \
        WritePayloadOf<KComMsg_##Kind>(action, w);                                                           \
        break;
        KCOM_MSG_KINDS(KCOM_MSG_BODY_F, KCOM_MSG_BODY_P)
#undef KCOM_MSG_BODY_F
#undef KCOM_MSG_BODY_P
    default:
        break;
    }
}
