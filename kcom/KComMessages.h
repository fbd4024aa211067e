#pragma once

#include "kcom/CapturePayloads.h"
#include "kcom/IbertPayloads.h"
#include "kcom/KComAction.h"
#include "kcom/RegisterAccess.h"
#include "kcom/StatusSeverity.h"
#include "kcom/SystemInfo.h"

#include <string>

// The type of a Generic message is its StatusSeverity.
class KComMsg_Generic : public KComMsg
{
public:
    KComMsg_Generic() : KComMsg(kKComMsgGeneric) {}
    StatusSeverity getType() const { return type_; }
    void setType(StatusSeverity v) { type_ = v; }
    int32_t getCode() const { return code_; }
    void setCode(int32_t v) { code_ = v; }
    const std::string& getText() const { return text_; }
    void setText(std::string v) { text_ = std::move(v); }

private:
    StatusSeverity type_ = StatusSeverity::None;
    int32_t code_ = 0;
    std::string text_;
};

class KComMsg_CmdAck : public KComMsg
{
public:
    KComMsg_CmdAck() : KComMsg(kKComMsgCmdAck) {}
    bool getSuccess() const { return success_; }
    void setSuccess(bool v) { success_ = v; }

protected:
    explicit KComMsg_CmdAck(int32_t id) : KComMsg(id) {}

private:
    bool success_ = false;
};

class KComMsg_CmdAckValue : public KComMsg_CmdAck
{
public:
    KComMsg_CmdAckValue() : KComMsg_CmdAck(kKComMsgCmdAckValue) {}
    int64_t getValue() const { return value_; }
    void setValue(int64_t v) { value_ = v; }

private:
    int64_t value_ = 0;
};

// A message that carries one payload, copied in with Set.
template <class P, int32_t Id> class KComPayloadMsg : public KComMsg
{
public:
    using PayloadType = P;
    static constexpr int32_t kId = Id;

    KComPayloadMsg() : KComMsg(Id) {}
    void Set(const P& payload) { payload_ = payload; }
    P& Payload() { return payload_; }
    const P& Payload() const { return payload_; }

private:
    P payload_;
};

// KComMsg_<Kind> for every message kind with a payload, with its setter
// Set<Payload> (SetCaptureState, SetDataAndTriggerReply, ...).
#define KCOM_MSG_CLASS(Kind, id, Payload, key, Header, Op)                                                   \
    class KComMsg_##Kind : public KComPayloadMsg<::Payload, kKComMsg##Kind>                                  \
    {                                                                                                        \
    public:                                                                                                  \
        void Set##Payload(const ::Payload& payload) { Set(payload); }                                        \
    };
KCOM_MSG_KINDS(KCOM_KIND_SKIP, KCOM_MSG_CLASS)
#undef KCOM_MSG_CLASS
