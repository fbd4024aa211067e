#pragma once

#include "kcom/MsgHandler.h"

class HwMsg;

// Receives each new hardware message; from the call on it belongs to the
// callee (the hardware link emits it and deletes it).
using HwMsgCallback = void (*)(void* context, HwMsg* msg);

// Server side of the message decoder: turns every decoded KCom message into
// the hardware message of its kind and hands it to the callback, on the
// decoder's thread. Some messages also leave a trace line on stdout.
class HostMsgHandler : public MsgHandler
{
public:
    void SetHwMsgCallback(HwMsgCallback callback, void* context)
    {
        callback_ = callback;
        context_ = context;
    }

    // Name of a Generic message's StatusSeverity in the trace ("UNKNOWN TYPE" for any other).
    static const char* SeverityName(int32_t type);

    void Led(bool enable) override;
    void GenericMsg(uint32_t seqNr, int32_t uuid, int32_t type, int32_t code,
                    const std::string& text) override;
    void CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success) override;
    void CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value) override;
    void CaptureStateMsg(uint32_t seqNr, int32_t uuid, const CaptureState& state) override;
    void DataAndTriggerMsg(uint32_t seqNr, int32_t uuid, const DataAndTriggerReply& reply) override;
    void ProbeRegisterAccess(uint32_t seqNr, const ::ProbeRegisterAccess& access) override;
    void IpRegisterAccess(uint32_t seqNr, const ::IpRegisterAccess& access) override;
    void SystemInfoMsg(uint32_t seqNr, const SystemInfo& info) override;
    void IpInfoMsg(uint32_t seqNr, const IpInfo& info) override;
    void EyeScanStartedMsg(uint32_t seqNr, const EyeScanStarted& started) override;
    void EyeScanValueMsg(const EyeScanValue& values) override;
    void IbertStateMsg(uint32_t seqNr, int32_t uuid, const IbertState& state) override;
    void ProgramFlashMsg(uint32_t seqNr, const ProgramFlashReply& reply) override;

private:
    void Emit(HwMsg* msg);
    void RegisterValues(uint32_t seqNr, const RegisterAccess& access, const char* place, int32_t bank,
                        int32_t index, bool ipAccess);

    HwMsgCallback callback_ = nullptr;
    void* context_ = nullptr;
};
