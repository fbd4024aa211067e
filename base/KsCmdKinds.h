#pragma once

#include "base/VelCast.h"

#include <QtGlobal>

// The server's own commands, one row each in id order: K(Class, id). A class's kType, the
// enum KsCmdKind and the checked casts from KsCmd (base/VelCast.h) come from this list; the
// hardware and capture commands, which derive from HwCmd, have theirs in
// hwlink/msg/HwCmdKinds.h.
// An id given twice, here or in both lists, fails the build (the switch of KsCmdKindKnown
// would hold it twice).
// clang-format off
#define KS_CMD_KINDS(K) \
    K(KsCmdUserConnection,        0x1001) \
    K(KsCmdNicManagement,         0x1003) \
    K(KsCmdUsersManagement,       0x2001) \
    K(RmCmdSessionCount,          0x3001) \
    K(RmCmdGetSessionInfo,        0x3002) \
    K(RmCmdSessionUse,            0x3003) \
    K(RmCmdSessionUpdate,         0x3004) \
    K(RmCmdSessionAddRemove,      0x3005) \
    K(RmCmdUpdateProjectFile,     0x3006) \
    K(RmCmdProjectFileChanged,    0x3007) \
    K(RmCmdLogicalUnit,           0x3008) \
    K(RmCmdAllocateUnitMemory,    0x3009) \
    K(RmCmdReallocateLinkMemory,  0x300A) \
    K(RmCmdCreateDeleteLink,      0x300B) \
    K(RmCmdIpLinkState,           0x300C) \
    K(RmCmdCheckIp,               0x300D) \
    K(RmCmdIpInfo,                0x300E) \
    K(RmCmdShutDownApp,           0x301F) \
    K(RmCmdCloseProjectFile,      0x3020) \
    K(KsCmdIrqRouting,            0x4001) \
    K(KsCmdIrq,                   0x4002) \
    K(KsCmdGetUsbProbeState,      0x6001) \
    K(KsCmdUsbProbeEvent,         0x6002) \
    K(KsCmdUsbProbeEventAck,      0x6003) \
    K(KsCmdGetUsbProbeInfo,       0x6004) \
    K(KsCmdKeepAlive,             0x6005) \
    K(KsCmdProgramFlash,          0x7001) \
    K(KsCmdConfigIbert,           0x14001) \
    K(KsCmdControlIbert,          0x14002) \
    K(KsCmdIbertState,            0x14003) \
    K(KsCmdEyeScanControl,        0x14004) \
    K(KsCmdEyeScanValue,          0x14005)
// clang-format on

#define KS_CMD_KIND_ENUM(Class, id) Class = id,
enum class KsCmdKind : quint32
{
    KS_CMD_KINDS(KS_CMD_KIND_ENUM)
};
#undef KS_CMD_KIND_ENUM

#define KS_CMD_KIND_OF(Class, id)                                                                            \
    class Class;                                                                                             \
    template <> struct VelKindOf<Class>                                                                      \
    {                                                                                                        \
        static constexpr quint32 kId = id;                                                                   \
        static constexpr bool Holds(quint32 type) { return type == kId; }                                    \
    };
KS_CMD_KINDS(KS_CMD_KIND_OF)
#undef KS_CMD_KIND_OF

// True for an id of this list.
constexpr bool KsCmdKindKnown(quint32 type)
{
#define KS_CMD_KIND_CASE(Class, id) case id:
    switch (type) {
        KS_CMD_KINDS(KS_CMD_KIND_CASE)
        return true;
    default:
        return false;
    }
#undef KS_CMD_KIND_CASE
}

// Every command of the server is a KsCmd, whatever its id (a test's own among them).
class KsCmd;
template <> struct VelKindOf<KsCmd>
{
    static constexpr bool Holds(quint32) { return true; }
};
