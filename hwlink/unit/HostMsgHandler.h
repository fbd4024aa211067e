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
    static const char* SeverityName(StatusSeverity type);

    void Led(bool enable) override;
    void GenericMsg(uint32_t seqNr, int32_t uuid, StatusSeverity type, int32_t code,
                    const std::string& text) override;
    void CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success) override;
    void CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value) override;
    // Each hands its payload on to Translate, with 0 for the header fields the
    // kind does not carry.
#define HOST_MSG_HANDLER_OP(Kind, id, Payload, key, Header, Op)                                              \
    void Op(KCOM_MSG_PARAMS_##Header const ::Payload& payload) override;
    KCOM_MSG_KINDS(KCOM_KIND_SKIP, HOST_MSG_HANDLER_OP)
#undef HOST_MSG_HANDLER_OP

private:
    // The translation of one kind with a payload: builds its hardware
    // message(s), traces where the kind is traced, and emits. One
    // specialisation per payload type, in HostMsgHandler.cpp.
    template <class P> void Translate(uint32_t seqNr, int32_t uuid, const P& payload);
    void Emit(HwMsg* msg);
    void RegisterValues(uint32_t seqNr, const RegisterAccess& access, const char* place, int32_t bank,
                        int32_t index, bool ipAccess);

    HwMsgCallback callback_ = nullptr;
    void* context_ = nullptr;
};
