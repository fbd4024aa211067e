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
    int32_t getType() const { return type_; }
    void setType(int32_t v) { type_ = v; }
    int32_t getCode() const { return code_; }
    void setCode(int32_t v) { code_ = v; }
    const std::string& getText() const { return text_; }
    void setText(std::string v) { text_ = std::move(v); }

private:
    int32_t type_ = StatusSeverity::None;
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

class KComMsg_CaptureState : public KComPayloadMsg<CaptureState, kKComMsgCaptureState>
{
public:
    void SetCaptureState(const CaptureState& s) { Set(s); }
};
class KComMsg_DataAndTrigger : public KComPayloadMsg<DataAndTriggerReply, kKComMsgDataAndTrigger>
{
public:
    void SetDataAndTriggerReply(const DataAndTriggerReply& r) { Set(r); }
};
class KComMsg_ProbeRegisterAccess : public KComPayloadMsg<ProbeRegisterAccess, kKComMsgProbeRegisterAccess>
{
public:
    void SetProbeRegisterAccess(const ProbeRegisterAccess& a) { Set(a); }
};
class KComMsg_IpRegisterAccess : public KComPayloadMsg<IpRegisterAccess, kKComMsgIpRegisterAccess>
{
public:
    void SetIpRegisterAccess(const IpRegisterAccess& a) { Set(a); }
};
class KComMsg_SystemInfo : public KComPayloadMsg<SystemInfo, kKComMsgSystemInfo>
{
public:
    void SetSystemInfo(const SystemInfo& i) { Set(i); }
};
class KComMsg_IpInfo : public KComPayloadMsg<IpInfo, kKComMsgIpInfo>
{
public:
    void SetIpInfo(const IpInfo& i) { Set(i); }
};
class KComMsg_EyeScanStarted : public KComPayloadMsg<EyeScanStarted, kKComMsgEyeScanStarted>
{
public:
    void SetEyeScanStarted(const EyeScanStarted& s) { Set(s); }
};
class KComMsg_EyeScanValue : public KComPayloadMsg<EyeScanValue, kKComMsgEyeScanValue>
{
public:
    void SetEyeScanValue(const EyeScanValue& v) { Set(v); }
};
class KComMsg_IbertState : public KComPayloadMsg<IbertState, kKComMsgIbertState>
{
public:
    void SetIbertState(const IbertState& s) { Set(s); }
};
class KComMsg_ProgramFlash : public KComPayloadMsg<ProgramFlashReply, kKComMsgProgramFlash>
{
public:
    void SetProgramFlashReply(const ProgramFlashReply& r) { Set(r); }
};
