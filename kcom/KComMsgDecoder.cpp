#include "kcom/KComMsgDecoder.h"

#include "kcom/KComAction.h"

KComMsgDecoder::KComMsgDecoder(std::unique_ptr<MsgHandler> handler) : handler_(std::move(handler)) {}

namespace {

// The fields a message reader may find besides its payload.
struct MsgFields
{
    uint32_t seqNr = 0;
    int32_t uuid = 0;
};

} // namespace

KComDecodeStatus KComMsgDecoder::DecodeElement(const BsonReader& element)
{
    BsonReader r;
    int32_t id = 0;
    if (!OpenAction(element, "msg", &r, &id))
        return KComDecodeStatus::Ignored;

    MsgFields f;
    // Reads the header keys; true when the key was one of them.
    auto header = [&f](const BsonReader& e) {
        if (e.KeyIs("seqNr")) {
            ReadSeqNr(e, &f.seqNr);
            return true;
        }
        if (e.KeyIs("uuid")) {
            e.GetInt32(&f.uuid);
            return true;
        }
        return false;
    };
    // Walks the rest of the message, decoding every payload key into payload.
    auto readPayload = [&](const char* key, auto& payload) {
        for (; r.HasElement(); r.Next()) {
            if (!header(r) && r.KeyIs(key))
                payload.Decode(r.GetDocument());
        }
    };

    MsgHandler& h = *handler_;
    switch (id) {
    case kKComMsgLed: {
        bool enable = false;
        for (; r.HasElement(); r.Next()) {
            if (!header(r) && r.KeyIs("enable"))
                r.GetBool(&enable);
        }
        h.Led(enable);
        break;
    }
    case kKComMsgGeneric: {
        int32_t type = 0;
        int32_t code = 0;
        std::string text;
        for (; r.HasElement(); r.Next()) {
            if (header(r))
                continue;
            if (r.KeyIs("type"))
                r.GetInt32(&type);
            else if (r.KeyIs("code"))
                r.GetInt32(&code);
            else if (r.KeyIs("msg"))
                r.GetString(&text);
        }
        h.GenericMsg(f.seqNr, f.uuid, type, code, text);
        break;
    }
    case kKComMsgCmdAck:
    case kKComMsgCmdAckValue: {
        bool success = false;
        int64_t value = 0;
        for (; r.HasElement(); r.Next()) {
            if (header(r))
                continue;
            if (r.KeyIs("success"))
                r.GetBool(&success);
            else if (id == kKComMsgCmdAckValue && r.KeyIs("value"))
                r.GetInt64(&value);
        }
        if (id == kKComMsgCmdAck)
            h.CmdAckMsg(f.seqNr, f.uuid, success);
        else
            h.CmdAckValueMsg(f.seqNr, f.uuid, success, value);
        break;
    }
    case kKComMsgCaptureState: {
        CaptureState state;
        readPayload("CaptureState", state);
        h.CaptureStateMsg(f.seqNr, f.uuid, state);
        break;
    }
    case kKComMsgDataAndTrigger: {
        DataAndTriggerReply reply;
        readPayload("DataAndTriggerReply", reply);
        h.DataAndTriggerMsg(f.seqNr, f.uuid, reply);
        break;
    }
    case kKComMsgProbeRegisterAccess: {
        ProbeRegisterAccess access;
        readPayload("ProbeRegAccess", access);
        h.ProbeRegisterAccess(f.seqNr, access);
        break;
    }
    case kKComMsgIpRegisterAccess: {
        IpRegisterAccess access;
        readPayload("IpRegAccess", access);
        h.IpRegisterAccess(f.seqNr, access);
        break;
    }
    case kKComMsgSystemInfo: {
        SystemInfo info;
        readPayload("SystemInfo", info);
        h.SystemInfoMsg(f.seqNr, info);
        break;
    }
    case kKComMsgIpInfo: {
        IpInfo info;
        readPayload("IpInfo", info);
        h.IpInfoMsg(f.seqNr, info);
        break;
    }
    case kKComMsgEyeScanStarted: {
        EyeScanStarted started;
        readPayload("EyeScanStarted", started);
        h.EyeScanStartedMsg(f.seqNr, started);
        break;
    }
    case kKComMsgEyeScanValue: {
        // The scan's uuid travels inside the payload; the frame's sequence
        // number answers no command.
        EyeScanValue values;
        readPayload("EyeScanValue", values);
        h.EyeScanValueMsg(values);
        break;
    }
    case kKComMsgIbertState: {
        IbertState state;
        readPayload("IbertState", state);
        h.IbertStateMsg(f.seqNr, f.uuid, state);
        break;
    }
    case kKComMsgProgramFlash: {
        ProgramFlashReply reply;
        readPayload("ProgramFlashReply", reply);
        h.ProgramFlashMsg(f.seqNr, reply);
        break;
    }
    default:
        return KComDecodeStatus::Ignored;
    }
    return KComDecodeStatus::Ok;
}
