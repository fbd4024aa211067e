#include "kcom/KComActionEncoder.h"

#include "kcom/KComCommands.h"
#include "kcom/KComMessages.h"

#include <cinttypes>
#include <cstdio>

namespace {

template <class C> void WritePayloadOf(const KComAction& action, BsonWriter& w)
{
    if (const auto* typed = dynamic_cast<const C*>(&action))
        typed->Payload().Encode(w);
}

bool IsCommandWithBody(int32_t id)
{
    switch (id) {
    case kKComCmdLed:
    case kKComCmdSendDebug:
    case kKComCmdCreateLink:
    case kKComCmdDeleteLink:
    case kKComCmdCaptureConfig:
    case kKComCmdCaptureRun:
    case kKComCmdCaptureStateReq:
    case kKComCmdDeleteCapture:
    case kKComCmdDataAndTrigger:
    case kKComCmdProbeRegisterAccess:
    case kKComCmdIpRegisterAccess:
    case kKComCmdMemoryAllocation:
    case kKComCmdGetSystemInfo:
    case kKComCmdHwUuids:
    case kKComCmdIpInfoReq:
    case kKComCmdDiagnosticMode:
    case kKComCmdEyeScanReq:
    case kKComCmdIbertCmd:
    case kKComCmdIbertStateReq:
    case kKComCmdProgramFlash:
        return true;
    default:
        return false;
    }
}

bool IsMessageWithBody(int32_t id)
{
    switch (id) {
    case kKComMsgLed:
    case kKComMsgGeneric:
    case kKComMsgCmdAck:
    case kKComMsgCmdAckValue:
    case kKComMsgCaptureState:
    case kKComMsgDataAndTrigger:
    case kKComMsgProbeRegisterAccess:
    case kKComMsgIpRegisterAccess:
    case kKComMsgSystemInfo:
    case kKComMsgIpInfo:
    case kKComMsgEyeScanStarted:
    case kKComMsgEyeScanValue:
    case kKComMsgIbertState:
    case kKComMsgProgramFlash:
        return true;
    default:
        return false;
    }
}

} // namespace

void KComActionEncoder::Send(const uint8_t*, uint32_t) {}

void KComActionEncoder::Encode(const KComAction& action)
{
    // Both writers finish when this scope ends, also when a step throws.
    BsonWriter inner;
    inner.AppendInt32("id", action.getId());
    WriteBody(action, inner);
    BsonWriter outer;
    outer.AppendDocument(TagName(), kBsonDocument, inner);
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!outer.GetBuffer(&bytes, &length)) {
        bytes = nullptr;
        length = 0;
    }
    Send(bytes, length);
}

void KComCmdEncoder::Send(const uint8_t* bytes, uint32_t length)
{
    if (callback_ != nullptr)
        callback_(context_, bytes, length);
}

void KComCmdEncoder::WriteBody(const KComAction& action, BsonWriter& w) const
{
    const int32_t id = action.getId();
    const auto* cmd = dynamic_cast<const KComCmd*>(&action);
    if (cmd == nullptr || !IsCommandWithBody(id))
        return;
    w.AppendInt32("seqNr", static_cast<int32_t>(cmd->getSequenceNr()));
    switch (id) {
    case kKComCmdLed:
        // No command class carries the flag; nothing in the server sends it.
        w.AppendBool("enable", 0);
        break;
    case kKComCmdSendDebug:
        w.AppendString("cmd", "");
        break;
    case kKComCmdCreateLink:
        WritePayloadOf<KComCmd_CreateLink>(action, w);
        break;
    case kKComCmdDeleteLink:
        WritePayloadOf<KComCmd_DeleteLink>(action, w);
        break;
    case kKComCmdCaptureConfig:
        WritePayloadOf<KComCmd_CaptureConfig>(action, w);
        break;
    case kKComCmdCaptureRun:
        WritePayloadOf<KComCmd_CaptureRun>(action, w);
        break;
    case kKComCmdCaptureStateReq:
        WritePayloadOf<KComCmd_CaptureStateReq>(action, w);
        break;
    case kKComCmdDeleteCapture:
        WritePayloadOf<KComCmd_DeleteCapture>(action, w);
        break;
    case kKComCmdDataAndTrigger:
        WritePayloadOf<KComCmd_DataAndTrigger>(action, w);
        break;
    case kKComCmdProbeRegisterAccess:
        WritePayloadOf<KComCmd_ProbeRegisterAccess>(action, w);
        break;
    case kKComCmdIpRegisterAccess:
        WritePayloadOf<KComCmd_IpRegisterAccess>(action, w);
        break;
    case kKComCmdMemoryAllocation:
        WritePayloadOf<KComCmd_MemoryAllocation>(action, w);
        break;
    case kKComCmdGetSystemInfo:
        WritePayloadOf<KComCmd_GetSystemInfo>(action, w);
        break;
    case kKComCmdHwUuids:
        WritePayloadOf<KComCmd_HwUuids>(action, w);
        break;
    case kKComCmdIpInfoReq:
        WritePayloadOf<KComCmd_IpInfoReq>(action, w);
        break;
    case kKComCmdDiagnosticMode:
        WritePayloadOf<KComCmd_DiagnosticMode>(action, w);
        break;
    case kKComCmdEyeScanReq:
        WritePayloadOf<KComCmd_EyeScanReq>(action, w);
        break;
    case kKComCmdIbertCmd:
        WritePayloadOf<KComCmd_IbertCmd>(action, w);
        break;
    case kKComCmdIbertStateReq:
        WritePayloadOf<KComCmd_IbertStateReq>(action, w);
        break;
    case kKComCmdProgramFlash:
        WritePayloadOf<KComCmd_ProgramFlash>(action, w);
        break;
    default:
        break;
    }
}

void KComMsgEncoder::Send(const uint8_t* bytes, uint32_t length)
{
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
    if (msg == nullptr || !IsMessageWithBody(id))
        return;
    w.AppendInt32("seqNr", static_cast<int32_t>(msg->getSequenceNr()));
    w.AppendInt32("uuid", msg->getUuid());
    switch (id) {
    case kKComMsgLed:
        w.AppendBool("enable", 0);
        break;
    case kKComMsgGeneric:
        if (const auto* g = dynamic_cast<const KComMsg_Generic*>(&action)) {
            w.AppendInt32("type", g->getType());
            if (g->getType() != 0) {
                w.AppendInt32("code", g->getCode());
                w.AppendString("msg", g->getText().c_str());
            }
        }
        break;
    case kKComMsgCmdAck:
        if (const auto* a = dynamic_cast<const KComMsg_CmdAck*>(&action))
            w.AppendBool("success", a->getSuccess());
        break;
    case kKComMsgCmdAckValue:
        if (const auto* a = dynamic_cast<const KComMsg_CmdAckValue*>(&action)) {
            w.AppendBool("success", a->getSuccess());
            w.AppendInt64("value", a->getValue());
        }
        break;
    case kKComMsgCaptureState:
        WritePayloadOf<KComMsg_CaptureState>(action, w);
        break;
    case kKComMsgDataAndTrigger:
        WritePayloadOf<KComMsg_DataAndTrigger>(action, w);
        break;
    case kKComMsgProbeRegisterAccess:
        WritePayloadOf<KComMsg_ProbeRegisterAccess>(action, w);
        break;
    case kKComMsgIpRegisterAccess:
        WritePayloadOf<KComMsg_IpRegisterAccess>(action, w);
        break;
    case kKComMsgSystemInfo:
        WritePayloadOf<KComMsg_SystemInfo>(action, w);
        break;
    case kKComMsgIpInfo:
        WritePayloadOf<KComMsg_IpInfo>(action, w);
        break;
    case kKComMsgEyeScanStarted:
        WritePayloadOf<KComMsg_EyeScanStarted>(action, w);
        break;
    case kKComMsgEyeScanValue:
        WritePayloadOf<KComMsg_EyeScanValue>(action, w);
        break;
    case kKComMsgIbertState:
        WritePayloadOf<KComMsg_IbertState>(action, w);
        break;
    case kKComMsgProgramFlash:
        WritePayloadOf<KComMsg_ProgramFlash>(action, w);
        break;
    default:
        break;
    }
}
