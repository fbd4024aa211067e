#pragma once

#include "kcom/CapturePayloads.h"
#include "kcom/CaptureUnitConfig.h"
#include "kcom/IbertPayloads.h"
#include "kcom/KComAction.h"
#include "kcom/LinkPayloads.h"
#include "kcom/RegisterAccess.h"
#include "kcom/SystemInfo.h"

// A command that embeds one payload. The KComCmd base runs first, so the
// command lock is held and the sequence number drawn before the payload exists.
template <class P, int32_t Id> class KComPayloadCmd : public KComCmd
{
public:
    using PayloadType = P;
    static constexpr int32_t kId = Id;

    KComPayloadCmd() { setCmdId(Id); }
    P& Payload() { return payload_; }
    const P& Payload() const { return payload_; }

private:
    P payload_;
};

// KComCmd_<Kind> for every command kind with a payload.
#define KCOM_CMD_CLASS(Kind, id, Payload, key, Answer)                                                       \
    class KComCmd_##Kind : public KComPayloadCmd<::Payload, kKComCmd##Kind>                                  \
    {                                                                                                        \
    };
KCOM_CMD_KINDS(KCOM_KIND_SKIP, KCOM_CMD_CLASS)
#undef KCOM_CMD_CLASS
