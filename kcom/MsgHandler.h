#pragma once

#include "kcom/CapturePayloads.h"
#include "kcom/IbertPayloads.h"
#include "kcom/RegisterAccess.h"
#include "kcom/SystemInfo.h"

#include <cstdint>
#include <string>

// Receives every message that KComMsgDecoder decodes, one operation per
// message id, on the thread that called the decoder. The server's
// implementation turns each into a hardware message.
class MsgHandler
{
public:
    virtual ~MsgHandler() = default;

    virtual void Led(bool enable) = 0;
    virtual void GenericMsg(uint32_t seqNr, int32_t uuid, int32_t type, int32_t code,
                            const std::string& text) = 0;
    virtual void CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success) = 0;
    virtual void CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value) = 0;
    virtual void CaptureStateMsg(uint32_t seqNr, int32_t uuid, const CaptureState& state) = 0;
    virtual void DataAndTriggerMsg(uint32_t seqNr, int32_t uuid, const DataAndTriggerReply& reply) = 0;
    virtual void ProbeRegisterAccess(uint32_t seqNr, const ::ProbeRegisterAccess& access) = 0;
    virtual void IpRegisterAccess(uint32_t seqNr, const ::IpRegisterAccess& access) = 0;
    virtual void SystemInfoMsg(uint32_t seqNr, const SystemInfo& info) = 0;
    virtual void IpInfoMsg(uint32_t seqNr, const IpInfo& info) = 0;
    virtual void EyeScanStartedMsg(uint32_t seqNr, const EyeScanStarted& started) = 0;
    virtual void EyeScanValueMsg(const EyeScanValue& values) = 0;
    virtual void IbertStateMsg(uint32_t seqNr, int32_t uuid, const IbertState& state) = 0;
    virtual void ProgramFlashMsg(uint32_t seqNr, const ProgramFlashReply& reply) = 0;
};
