/*
 * Turns decoded KCom messages into HwMsg objects and passes them to a callback. The handlers
 * generated at the end of the file forward their header and payload to Translate, where the
 * payload's type picks the specialisation; the other handlers are written out by hand. Messages
 * leave through Emit, which settles who owns them. Some handlers also print a trace to standard
 * output before they emit.
 */
#include "hwlink/unit/HostMsgHandler.h"

#include "hwlink/msg/HwMsgCaptureState.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgCmdAckValue.h"
#include "hwlink/msg/HwMsgDataAndTrigger.h"
#include "hwlink/msg/HwMsgEyeScanStarted.h"
#include "hwlink/msg/HwMsgEyeScanValue.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgIbertState.h"
#include "hwlink/msg/HwMsgIpInfo.h"
#include "hwlink/msg/HwMsgMmrAccess.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "kcom/StatusSeverity.h"

#include <cinttypes>
#include <cstdio>

// The trace lines print sequence numbers and uuids as unsigned 32-bit values
// and the capture counters as unsigned 64-bit values.

void HostMsgHandler::Emit(HwMsg* msg)
{
    // Ownership goes with the pointer: after the callback nothing here deletes the message, so no
    // caller may touch it once Emit has been called.
    if (callback_ != nullptr)
        callback_(context_, msg);
    else
        delete msg; // nobody to hand it to
}

// Gives the label for the trace line only; the message itself carries the severity value. The
// strings are literals, so nobody frees them.
const char* HostMsgHandler::SeverityName(StatusSeverity type)
{
    switch (type) {
    case StatusSeverity::None:
        return "";
    case StatusSeverity::Info:
        return "INFO";
    case StatusSeverity::Warning:
        return "WARNING";
    case StatusSeverity::Error:
        return "ERROR";
    case StatusSeverity::Critical:
        return "CRITICAL";
    case StatusSeverity::Ack:
        return "ACK";
    case StatusSeverity::Debug:
        return "DEBUG";
    // Catches a number that matches none of the enumerators, so the caller's printf still gets a
    // valid string.
    default:
        return "UNKNOWN TYPE";
    }
}

// Leaves only a trace line; no message is emitted.
void HostMsgHandler::Led(bool enable)
{
    std::printf("MsgHandler::Led, enable=%d\n", enable ? 1 : 0);
}

void HostMsgHandler::GenericMsg(uint32_t seqNr, int32_t uuid, StatusSeverity type, int32_t code,
                                const std::string& text)
{
    // The uuid is signed here but unsigned in the trace and in the message: -1 shows as
    // 4294967295.
    std::printf("MsgHandler(%" PRIu32 ", %" PRIu32 ")::GenericMsg\n", seqNr, static_cast<uint32_t>(uuid));
    std::printf("\t%s(0x%08" PRIX32 "):: %s\n", SeverityName(type), static_cast<uint32_t>(code),
                text.c_str());
    auto* msg = new HwMsgGenericMsg(seqNr);
    msg->setUuid(static_cast<quint32>(uuid));
    msg->setMsgType(type);
    msg->setErrCode(static_cast<quint32>(code));
    // The bytes are read as UTF-8 and end at the first zero byte, as they do in the trace line.
    msg->setMessage(QString::fromUtf8(text.c_str()));
    Emit(msg);
}

void HostMsgHandler::CmdAckMsg(uint32_t seqNr, int32_t uuid, bool success)
{
    auto* msg = new HwMsgCmdAck(seqNr);
    msg->setUuid(static_cast<quint32>(uuid));
    msg->setSuccess(success);
    Emit(msg);
}

void HostMsgHandler::CmdAckValueMsg(uint32_t seqNr, int32_t uuid, bool success, int64_t value)
{
    auto* msg = new HwMsgCmdAckValue(seqNr);
    msg->setUuid(static_cast<quint32>(uuid));
    msg->setSuccess(success);
    msg->setValue(value);
    Emit(msg);
}

// Serves both kinds of register access. Each data entry becomes a message of its own under the
// same sequence number, so three entries give three messages and an empty access gives only the
// heading of the trace. The messages carry just the value; place, bank, index and address appear
// in the trace alone.
void HostMsgHandler::RegisterValues(uint32_t seqNr, const RegisterAccess& access, const char* place,
                                    int32_t bank, int32_t index, bool ipAccess)
{
    std::printf("MsgHandler(%" PRIu32 ")::%s\n", seqNr, place);
    // Type 0 is a read and every other type is labelled a write; the label affects only the trace.
    const char* kind = access.getType() == 0 ? "READ" : "WRITE";
    // Kept in 16 bits, so a walk past 0xFFFF goes on at 0. In mode 1, three entries from 0x0010
    // are shown at 0x0010, 0x0011 and 0x0012; in other modes all three show 0x0010.
    uint16_t address = static_cast<uint16_t>(access.getAddr());
    for (const RegisterAccessData& entry : access.getData()) {
        // The mask is for the four printed digits; the message gets the entry's value without it.
        const unsigned value = entry.getValue() & 0xFFFFu;
        if (ipAccess)
            std::printf("\t%s(link[%" PRIu32 "].addr[0x%04X]) =  0x%04X\n", kind, static_cast<uint32_t>(bank),
                        static_cast<unsigned>(address), value);
        else
            std::printf("\t%s(bank[%" PRIu32 "].unit[%" PRIu32 "].addr[0x%04X]) =  0x%04X\n", kind,
                        static_cast<uint32_t>(bank), static_cast<uint32_t>(index),
                        static_cast<unsigned>(address), value);
        auto* msg = new HwMsgMmrAccess(seqNr);
        msg->setData(entry.getValue());
        Emit(msg);
        // Mode 1 walks the addresses; any other mode repeats the same register.
        if (access.getMode() == 1)
            ++address;
    }
}

// The specialisations have to stand above the macro expansion at the end of the file, since C++
// requires a specialisation to be declared before the first use that would instantiate the
// template.
template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t uuid, const CaptureState& state)
{
    std::printf("MsgHandler(%" PRIu32 ")::CaptureStateMsg\n", seqNr);
    std::printf("\tseqNr : %" PRIu32 "\n\tuuid : %" PRIu32 "\n\tstate : %" PRIu32 "\n\tcaptureNr : %" PRIu64
                "\n\tsampleNr : %" PRIu64 "\n",
                seqNr, static_cast<uint32_t>(uuid), static_cast<uint32_t>(state.getState()),
                static_cast<uint64_t>(state.getCaptureNr()), static_cast<uint64_t>(state.getSampleNr()));
    Emit(new HwMsgCaptureState(state, seqNr, static_cast<quint32>(uuid)));
}

template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t uuid, const DataAndTriggerReply& reply)
{
    std::printf("MsgHandler(%" PRIu32 ")::DataAndTriggerMsg\n", seqNr);
    std::printf("\tseqNr : %" PRIu32 "\n\tuuid : %" PRIu32 "\n", seqNr, static_cast<uint32_t>(uuid));
    Emit(new HwMsgDataAndTrigger(reply, seqNr, static_cast<quint32>(uuid)));
}

// The uuid is dropped, as RegisterValues has no parameter for it.
template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t, const ::ProbeRegisterAccess& access)
{
    RegisterValues(seqNr, access, "ProbeRegisterAccess", access.getBank(), access.getIndex(), false);
}

// An IP access has a link where a probe access has a bank, and no index. The 0 only fills the
// parameter and is not printed, because ipAccess is true.
template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t, const ::IpRegisterAccess& access)
{
    RegisterValues(seqNr, access, "IpRegisterAccess", access.getLink(), 0, true);
}

template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t, const SystemInfo& info)
{
    Emit(new HwMsgSystemInfo(info, seqNr));
}

template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t, const IpInfo& info)
{
    Emit(new HwMsgIpInfo(info, seqNr));
}

template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t, const EyeScanStarted& started)
{
    Emit(new HwMsgEyeScanStarted(started, seqNr));
}

// Neither sequence number nor uuid is passed on; the message is built from the values alone.
template <> void HostMsgHandler::Translate(uint32_t, int32_t, const EyeScanValue& values)
{
    Emit(new HwMsgEyeScanValue(values));
}

template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t uuid, const IbertState& state)
{
    Emit(new HwMsgIbertState(state, seqNr, static_cast<quint32>(uuid)));
}

// A flash reply goes out as a plain HwMsgCmdAck, the same type CmdAckMsg emits, so receivers
// cannot tell the two apart by type. No uuid is set on it here.
template <> void HostMsgHandler::Translate(uint32_t seqNr, int32_t, const ProgramFlashReply& reply)
{
    auto* msg = new HwMsgCmdAck(seqNr);
    msg->setSuccess(reply.getSuccess());
    Emit(msg);
}

// Defines one member function for a message kind. Header selects both the parameter list and the
// matching arguments, so the two stay in step, and overload by Payload does the rest: a SystemInfo
// payload ends in the Translate for SystemInfo. The id and key arguments are not used.
#define HOST_MSG_HANDLER_OP(Kind, id, Payload, key, Header, Op)                                              \
    void HostMsgHandler::Op(KCOM_MSG_PARAMS_##Header const ::Payload& payload)                               \
    {                                                                                                        \
        Translate(KCOM_MSG_HEADER_##Header payload);                                                         \
    }
// Kinds that the list hands to KCOM_KIND_SKIP get no body from HOST_MSG_HANDLER_OP. A new payload
// type that needs its own translation must have its specialisation above this line.
KCOM_MSG_KINDS(KCOM_KIND_SKIP, HOST_MSG_HANDLER_OP)
#undef HOST_MSG_HANDLER_OP
