#pragma once

#include "kcom/CapturePayloads.h"
#include "kcom/IbertPayloads.h"
#include "kcom/KComActionKinds.h"
#include "kcom/RegisterAccess.h"
#include "kcom/StatusSeverity.h"
#include "kcom/SystemInfo.h"

#include <cstdint>
#include <string>

// Receives every message that KComMsgDecoder decodes, one operation per
// message kind (kcom/KComActionKinds.h), on the thread that called the
// decoder. The server's implementation turns each into a hardware message.
class MsgHandler
{
public:
    virtual ~MsgHandler() = default;

    // The kinds whose body is fields of their own.
    virtual void Led(bool enable) = 0;
    virtual void GenericMsg(uint32_t seqNr, int32_t uuid, StatusSeverity type, int32_t code,
                            const std::string& text) = 0;
    virtual void CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success) = 0;
    virtual void CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value) = 0;

    // One operation per kind with a payload: Op(seqNr, uuid, payload), with
    // only the header fields its row names (CaptureStateMsg(seqNr, uuid,
    // state), SystemInfoMsg(seqNr, info), EyeScanValueMsg(values), ...).
#define KCOM_MSG_HANDLER_OP(Kind, id, Payload, key, Header, Op)                                              \
    virtual void Op(KCOM_MSG_PARAMS_##Header const ::Payload& payload) = 0;
    KCOM_MSG_KINDS(KCOM_KIND_SKIP, KCOM_MSG_HANDLER_OP)
#undef KCOM_MSG_HANDLER_OP
};
