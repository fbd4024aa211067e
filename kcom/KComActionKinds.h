#pragma once

// The kinds of KCom actions, one row each, in id order. What depends on an
// action's kind is generated from these lists: the id enums, the command and
// message classes, the bodies the encoders write, the two decoders' readers
// and the command decoder's answers, the MsgHandler operations and the
// server's translation of each message (hwlink/unit/HostMsgHandler). Command and
// message ids overlap; the frame's tag ("cmd" or "msg") tells the direction.
// An id given twice in one list fails the build (the generated switches would
// hold it twice).
//
// Adding a kind that carries a payload is one row here, the payload class
// (Encode writes it under its key, Decode reads it) and, for a command, its
// KComCmdHandler operation (and, answered Own, its Answer in
// KComCmdDecoder.cpp); for a message, the hardware message it becomes, built
// by a HostMsgHandler::Translate for the payload type (the build fails
// without one). A kind whose body is plain fields (the F rows) also needs its
// writer in KComActionEncoder.cpp and its reader in KComCmdDecoder.cpp or
// KComMsgDecoder.cpp, with its handler operation.

// Commands, server to probe software:
//   F(Kind, id)   no command class; the encoder writes the fields
//                 (WriteCmd<Kind>), the decoder reads them and calls
//                 KComCmdHandler::Kind (ReadCmd<Kind>); nothing answers
//   P(Kind, id, Payload, "key", Answer)
//                 class KComCmd_<Kind>, whose body is its Payload under "key";
//                 the decoder reads "seqNr" and the payload, calls
//                 KComCmdHandler::Kind with the payload and answers as
//                 Answer says:
//                   Ack        the result's entries as Generic messages, then a
//                              CmdAck (success: no critical entry), uuid 0
//                   AckUuid    the same with the payload's uuid
//                   AckLinkId  the same with the payload's linkId
//                   Data       the entries alone when one is critical, else
//                              the message whose payload is the result's
//                              value (uuid 0)
//                   Queued     the payload takes the command's sequence number
//                              and the handler queues it, so the queue answers;
//                              a refusal's critical entries go at once, with
//                              the result's uuid
//                   Own        the decoder's Answer<Kind>
//                 A payload whose Decode fails (a list beyond 255 entries)
//                 refuses the command before the handler hears of it.
// clang-format off
#define KCOM_CMD_KINDS(F, P) \
    F(Led,                 0x0001) \
    F(SendDebug,           0x1002) \
    P(CreateLink,          0x2001, CreateLink,          "CreateLink",          AckUuid) \
    P(DeleteLink,          0x2002, DeleteLink,          "DeleteLink",          AckUuid) \
    P(CaptureConfig,       0x3001, CaptureUnitConfig,   "CaptureUnitConfig",   AckLinkId) \
    P(CaptureRun,          0x3002, CaptureUnitRun,      "CaptureUnitRun",      Own) \
    P(CaptureStateReq,     0x3003, CaptureStateReq,     "CaptureStateReq",     Data) \
    P(DeleteCapture,       0x3004, DeleteCapture,       "DeleteCapture",       Ack) \
    P(DataAndTrigger,      0x3005, DataAndTriggerReq,   "DataAndTriggerReq",   Data) \
    P(ProbeRegisterAccess, 0x4001, ProbeRegisterAccess, "ProbeRegAccess",      Queued) \
    P(IpRegisterAccess,    0x4002, IpRegisterAccess,    "IpRegAccess",         Queued) \
    P(MemoryAllocation,    0x5001, MemoryAllocation,    "memoryAllocation",    Own) \
    P(GetSystemInfo,       0x6001, SystemInfoReq,       "SystemInfoReq",       Own) \
    P(HwUuids,             0x7001, HwUuids,             "HwUuids",             Ack) \
    P(IpInfoReq,           0x8001, IpInfoReq,           "IpInfoReq",           Data) \
    P(DiagnosticMode,      0x9001, DiagnosticMode,      "DiagnosticMode",      AckUuid) \
    P(EyeScanReq,          0x9002, EyeScanReq,          "EyeScanReq",          Own) \
    P(IbertCmd,            0x9003, IbertCmd,            "IbertCmd",            AckUuid) \
    P(IbertStateReq,       0x9004, IbertStateReq,       "IbertStateReq",       Data) \
    P(ProgramFlash,        0xA001, ProgramFlash,        "ProgramFlash",        Own)
// clang-format on

// Messages, probe software to server:
//   F(Kind, id)   fields of its own: the encoder writes them (WriteMsg<Kind>),
//                 the decoder reads them and calls MsgHandler (Read<Kind>)
//   P(Kind, id, Payload, "key", Header, Op)
//                 class KComMsg_<Kind>, whose body is its Payload under "key";
//                 the decoder calls MsgHandler::Op with the frame's header
//                 fields that Header names (SeqUuid: seqNr and uuid, Seq:
//                 seqNr, None: neither) and the payload
// clang-format off
#define KCOM_MSG_KINDS(F, P) \
    F(Led,                 0x0001) \
    F(Generic,             0x1001) \
    F(CmdAck,              0x1002) \
    F(CmdAckValue,         0x1003) \
    P(CaptureState,        0x2001, CaptureState,        "CaptureState",        SeqUuid, CaptureStateMsg) \
    P(DataAndTrigger,      0x2002, DataAndTriggerReply, "DataAndTriggerReply", SeqUuid, DataAndTriggerMsg) \
    P(ProbeRegisterAccess, 0x4001, ProbeRegisterAccess, "ProbeRegAccess",      Seq,     ProbeRegisterAccess) \
    P(IpRegisterAccess,    0x4002, IpRegisterAccess,    "IpRegAccess",         Seq,     IpRegisterAccess) \
    P(SystemInfo,          0x5001, SystemInfo,          "SystemInfo",          Seq,     SystemInfoMsg) \
    P(IpInfo,              0x6001, IpInfo,              "IpInfo",              Seq,     IpInfoMsg) \
    P(EyeScanStarted,      0x7001, EyeScanStarted,      "EyeScanStarted",      Seq,     EyeScanStartedMsg) \
    P(EyeScanValue,        0x7002, EyeScanValue,        "EyeScanValue",        None,    EyeScanValueMsg) \
    P(IbertState,          0x7003, IbertState,          "IbertState",          SeqUuid, IbertStateMsg) \
    P(ProgramFlash,        0x8001, ProgramFlashReply,   "ProgramFlashReply",   Seq,     ProgramFlashMsg)
// clang-format on

// A message operation's header parameters and the values that fill them, by
// the row's Header; each list ends in a comma, so the payload follows.
#define KCOM_MSG_PARAMS_SeqUuid uint32_t seqNr, int32_t uuid,
#define KCOM_MSG_PARAMS_Seq uint32_t seqNr,
#define KCOM_MSG_PARAMS_None
#define KCOM_MSG_ARGS_SeqUuid(fields) fields.seqNr, fields.uuid,
#define KCOM_MSG_ARGS_Seq(fields) fields.seqNr,
#define KCOM_MSG_ARGS_None(fields)
// Inside an operation: its header as (seqNr, uuid), 0 for what it has not.
#define KCOM_MSG_HEADER_SeqUuid seqNr, uuid,
#define KCOM_MSG_HEADER_Seq seqNr, 0,
#define KCOM_MSG_HEADER_None 0, 0,

// For a list walk that needs only one of the two row shapes.
#define KCOM_KIND_SKIP(...)
