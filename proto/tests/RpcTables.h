/*
 * Holds the expected shape of two gRPC services as constant tables that a test walks beside the
 * compiled schema. Each row gives one method, and a row's index is the method's index in its
 * service, so the tables carry order as well as content. SchemaDescriptorTest.cpp passes a whole
 * array to its comparison helper, which takes the row count from the array type and puts the
 * package name in front of the message names. A change to a service therefore has to be made here
 * at the same position. The separate list of names repeats entries of the first table and is not
 * part of that comparison.
 */
#pragma once

// The RPCs of the two services as clients know them: name, request and reply
// message (without the package) and kind, in the order the services declare them.

#include <cstddef>

namespace uls_proto_test {

// Follows the two streaming flags that a protobuf method descriptor carries. Neither flag set
// gives Unary, server only gives ServerStreaming, and both give Bidi. Client-only streaming has no
// value here, so adding such an RPC needs a new enumerator and a new branch in KindOf, as well as
// a new case in the switch that tallies the kinds.
enum class Kind
{
    Unary,
    ServerStreaming,
    Bidi
};

// A plain aggregate, so the tables can be written as brace lists and the order of the members is
// the order of the values in each row. Moving one of the three strings would still compile and
// would silently change what every row means.
struct RpcRow
{
    // Compared exactly, including case. gRPC builds the call path from this name, for example
    // /zelGrpc.ZelGrpc/Ping, so a renamed method is unreachable for clients built earlier.
    // Spellings such as MmrAccesProbe beside MmrAccess must stay as the schema has them.
    const char* name;
    // Written without the package because the helper adds it: "PingRequest" becomes
    // "zelGrpc.PingRequest" in one table and "kdGrpc.PingRequest" in the other. A name that
    // already held the package would get it twice and not match.
    const char* request;
    const char* reply;
    // For a streaming kind, the request and reply above name the type of a single message in the
    // stream, not of the stream as a whole.
    Kind kind;
};

// Has 77 rows: 70 unary, 6 server streaming and 1 bidirectional. The schema test also states these
// three totals as literals, so adding, removing or changing the kind of an RPC means editing both
// places. "Empty" is an ordinary message of the zelGrpc package, used where a call has no
// arguments or no result. Being inline, the table is one object even when several test sources
// include this header.
inline const RpcRow kZelGrpcRpcs[] = {
    {"LastError", "LastErrorRequest", "LastErrorReply", Kind::Unary},
    {"Version", "Empty", "VersionReply", Kind::Unary},
    {"GetUsbProbeState", "Empty", "GetUsbProbeStateReply", Kind::Unary},
    {"UsbProbeEvent", "UsbProbeEventRequest", "Empty", Kind::Unary},
    {"UsbProbeEventAck", "UsbProbeEventAckRequest", "Empty", Kind::Unary},
    {"GetUsbProbeInfo", "Empty", "GetUsbProbeInfoReply", Kind::Unary},
    {"KeepAlive", "KeepAliveRequest", "Empty", Kind::Unary},
    {"ProgramFlash", "ProgramFlashRequest", "ProgramFlashReply", Kind::Bidi},
    {"Ping", "PingRequest", "PingReply", Kind::Unary},
    {"ConnectUser", "ConnectUserRequest", "ConnectUserReply", Kind::Unary},
    {"DisconnectUser", "DisconnectUserRequest", "DisconnectUserReply", Kind::Unary},
    {"GetUserInfo", "GetUserInfoRequest", "GetUserInfoReply", Kind::Unary},
    {"GetUsersInfo", "GetUsersInfoRequest", "GetUsersInfoReply", Kind::Unary},
    {"AddUser", "AddUserRequest", "AddUserReply", Kind::Unary},
    {"EditUser", "EditUserRequest", "EditUserReply", Kind::Unary},
    {"DeleteUser", "DeleteUserRequest", "DeleteUserReply", Kind::Unary},
    {"ChangePassword", "ChangePasswordRequest", "ChangePasswordReply", Kind::Unary},
    {"GetNics", "GetNicsRequest", "GetNicsReply", Kind::Unary},
    {"SetNicAddress", "SetNicAddressRequest", "SetNicAddressReply", Kind::Unary},
    {"EnableIrq", "EnableIrqRequest", "EnableIrqReply", Kind::Unary},
    {"SendIrq", "SendIrqRequest", "SendIrqReply", Kind::Unary},
    {"HwUnitMsg", "HwUnitMsgRequest", "HwUnitMsgReply", Kind::Unary},
    {"IpLinkState", "IpLinkStateRequest", "IpLinkStateReply", Kind::Unary},
    {"IpInfo", "IpInfoRequest", "IpInfoReply", Kind::Unary},
    {"MmrAccess", "MmrAccessRequest", "MmrAccessReply", Kind::Unary},
    {"MmrAccesProbe", "MmrAccesProbeRequest", "MmrAccesProbeReply", Kind::Unary},
    {"MmrAccesIp", "MmrAccesIpRequest", "MmrAccesIpReply", Kind::Unary},
    {"SystemInfo", "SystemInfoRequest", "SystemInfoReply", Kind::Unary},
    {"LogicalUnitCount", "LogicalUnitCountRequest", "LogicalUnitCountReply", Kind::Unary},
    {"LogicalUnitInfo", "LogicalUnitInfoRequest", "LogicalUnitInfoReply", Kind::Unary},
    {"LogicalUnitAdd", "LogicalUnitAddRequest", "LogicalUnitAddReply", Kind::Unary},
    {"LogicalUnitRemove", "LogicalUnitRemoveRequest", "LogicalUnitRemoveReply", Kind::Unary},
    {"SessionNewUuid", "SessionNewUuidRequest", "SessionNewUuidReply", Kind::Unary},
    {"SessionCount", "SessionCountRequest", "SessionCountReply", Kind::Unary},
    {"GetSessionInfo", "GetSessionInfoRequest", "GetSessionInfoReply", Kind::Unary},
    {"SessionUse", "SessionUseRequest", "SessionUseReply", Kind::Unary},
    {"SessionAdd", "SessionAddRequest", "SessionAddReply", Kind::Unary},
    {"SessionRemove", "SessionRemoveRequest", "SessionRemoveReply", Kind::Unary},
    {"SessionUpdate", "SessionUpdateRequest", "SessionUpdateReply", Kind::Unary},
    {"SendProjectFile", "SendProjectFileRequest", "SendProjectFileReply", Kind::Unary},
    {"CloseProjectFile", "CloseProjectFileRequest", "CloseProjectFileReply", Kind::Unary},
    {"LinkMemoryAllocation", "LinkMemoryAllocationRequest", "LinkMemoryAllocationReply", Kind::Unary},
    {"CaptureFeatures", "CaptureFeaturesRequest", "CaptureFeaturesReply", Kind::Unary},
    {"CaptureRanges", "CaptureRangesRequest", "CaptureRangesReply", Kind::Unary},
    {"SetCaptureConfig", "SetCaptureConfigRequest", "SetCaptureConfigReply", Kind::Unary},
    {"GetCaptureConfig", "GetCaptureConfigRequest", "GetCaptureConfigReply", Kind::Unary},
    {"CaptureStartStop", "CaptureStartStopRequest", "CaptureStartStopReply", Kind::Unary},
    {"DownloadStartStop", "DownloadStartStopRequest", "DownloadStartStopReply", Kind::Unary},
    {"EncodeStartStop", "EncodeStartStopRequest", "EncodeStartStopReply", Kind::Unary},
    {"CaptureState", "CaptureStateRequest", "CaptureStateReply", Kind::Unary},
    {"DeleteCapture", "DeleteCaptureRequest", "DeleteCaptureReply", Kind::Unary},
    {"FileOpen", "FileOpenRequest", "FileOpenReply", Kind::Unary},
    {"FileClose", "FileCloseRequest", "FileCloseReply", Kind::Unary},
    {"FileIsOpen", "FileIsOpenRequest", "FileIsOpenReply", Kind::Unary},
    {"FileSize", "FileSizeRequest", "FileSizeReply", Kind::Unary},
    {"FileExists", "FileExistsRequest", "FileExistsReply", Kind::Unary},
    {"FileRemove", "FileRemoveRequest", "FileRemoveReply", Kind::Unary},
    {"FileRead", "FileReadRequest", "FileReadReply", Kind::Unary},
    {"FileWrite", "FileWriteRequest", "FileWriteReply", Kind::Unary},
    {"FileMap", "FileMapRequest", "FileMapReply", Kind::Unary},
    {"DirInfo", "DirInfoRequest", "DirInfoReply", Kind::Unary},
    {"DiskUsage", "Empty", "DiskUsageReply", Kind::Unary},
    {"GetFolderInfo", "GetFolderInfoRequest", "GetFolderInfoReply", Kind::Unary},
    {"DownloadFile", "DownloadFileRequest", "DownloadFileReply", Kind::ServerStreaming},
    {"DownloadFileAbort", "Empty", "DownloadFileAbortReply", Kind::Unary},
    {"RemoveFile", "RemoveFileRequest", "RemoveFileReply", Kind::Unary},
    {"SdfExpandBus", "SdfExpandBusRequest", "SdfExpandBusReply", Kind::ServerStreaming},
    {"SdfCreateBus", "SdfCreateBusRequest", "SdfCreateBusReply", Kind::ServerStreaming},
    {"SdfSwapBus", "SdfSwapBusRequest", "SdfSwapBusReply", Kind::ServerStreaming},
    {"SdfExport", "SdfExportRequest", "SdfExportReply", Kind::ServerStreaming},
    {"SdfExportAbort", "SdfExportAbortRequest", "SdfExportAbortReply", Kind::Unary},
    {"ShutDown", "ShutDownRequest", "ShutDownReply", Kind::Unary},
    {"IbertConfig", "IbertConfigRequest", "IbertConfigReply", Kind::Unary},
    {"IbertControl", "IbertControlRequest", "IbertControlReply", Kind::Unary},
    {"IbertState", "IbertStateRequest", "IbertStateReply", Kind::Unary},
    {"EyeScanControl", "EyeScanControlRequest", "EyeScanControlReply", Kind::Unary},
    {"EyeScanValue", "EyeScanValueRequest", "EyeScanValueReply", Kind::ServerStreaming},
};

// Served by neither the management nor a hardware-unit port: the logical-unit
// and system-information RPCs, and the notifications the server calls on its clients.
inline const char* const kUnservedZelGrpcRpcs[] = {
    "UsbProbeEvent", "SendIrq",          "HwUnitMsg",       "IpLinkState",    "IpInfo",
    "SystemInfo",    "LogicalUnitCount", "LogicalUnitInfo", "LogicalUnitAdd", "LogicalUnitRemove",
};

// Ping appears in both services, but its messages are different types because the package differs.
// The five rows name ten messages, while the schema test lists twelve for this package; the other
// two, Res and Login, are not the direct request or reply of an RPC.
inline const RpcRow kKdGrpcRpcs[] = {
    {"Ping", "PingRequest", "PingReply", Kind::Unary},
    {"GetIp", "GetIpRequest", "GetIpReply", Kind::Unary},
    {"SetIp", "SetIpRequest", "SetIpReply", Kind::Unary},
    {"Restart", "RestartRequest", "RestartReply", Kind::ServerStreaming},
    {"SystemUpdate", "SystemUpdateRequest", "SystemUpdateReply", Kind::Bidi},
};

} // namespace uls_proto_test
