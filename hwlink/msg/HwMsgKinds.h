#pragma once

#include "base/VelCast.h"

#include <QtGlobal>

// The messages from the hardware (classes of HwMsg), one row each in id order:
//   K(Class, id)           a class of HwMsg itself
//   S(Class, id, Parent)   a class of the row Parent, which it is too (isa<Parent> holds)
// A class's kType, the enum HwMsgKind and the checked casts from HwMsg (base/VelCast.h) come
// from this list. An id given twice fails the build (the switch of HwMsgParentKind would hold
// it twice).
// clang-format off
#define HW_MSG_KINDS(K, S) \
    K(HwMsgGenericMsg,            0x20001) \
    S(HwMsgCmdAckValue,           0x20002, HwMsgCmdAck) \
    K(HwMsgCmdAck,                0x20003) \
    K(HwMsgMmrAccess,             0x21001) \
    K(HwMsgDataAndTrigger,        0x22001) \
    K(HwMsgCaptureState,          0x22002) \
    K(HwMsgSystemInfo,            0x22003) \
    K(HwMsgIpInfo,                0x22004) \
    K(HwMsgIbertState,            0x22005) \
    K(HwMsgEyeScanStarted,        0x22006) \
    K(HwMsgEyeScanValue,          0x22007) \
    K(HwMsgPciCorrupted,          0x23001) \
    K(HwMsgUsbCorrupted,          0x23002)
// clang-format on

#define HW_MSG_KIND_ENUM(Class, id) Class = id,
#define HW_MSG_KIND_ENUM_S(Class, id, Parent) Class = id,
enum class HwMsgKind : qint32
{
    HW_MSG_KINDS(HW_MSG_KIND_ENUM, HW_MSG_KIND_ENUM_S)
};
#undef HW_MSG_KIND_ENUM
#undef HW_MSG_KIND_ENUM_S

// The id of the row a class of the given id derives from; 0 for a class of HwMsg itself and
// for an id of no row.
constexpr qint32 HwMsgParentKind(qint32 type)
{
#define HW_MSG_KIND_CASE(Class, id)                                                                          \
    case id:                                                                                                 \
        return 0;
#define HW_MSG_KIND_CASE_S(Class, id, Parent)                                                                \
    case id:                                                                                                 \
        return qint32(HwMsgKind::Parent);
    switch (type) {
        HW_MSG_KINDS(HW_MSG_KIND_CASE, HW_MSG_KIND_CASE_S)
    default:
        return 0;
    }
#undef HW_MSG_KIND_CASE
#undef HW_MSG_KIND_CASE_S
}

// True when the id is kind's or that of a row derived from it.
constexpr bool HwMsgKindIs(qint32 type, qint32 kind)
{
    for (; type != 0; type = HwMsgParentKind(type))
        if (type == kind)
            return true;
    return false;
}

#define HW_MSG_KIND_OF(Class, id)                                                                            \
    class Class;                                                                                             \
    template <> struct VelKindOf<Class>                                                                      \
    {                                                                                                        \
        static constexpr qint32 kId = id;                                                                    \
        static constexpr bool Holds(qint32 type) { return HwMsgKindIs(type, kId); }                          \
    };
#define HW_MSG_KIND_OF_S(Class, id, Parent) HW_MSG_KIND_OF(Class, id)
HW_MSG_KINDS(HW_MSG_KIND_OF, HW_MSG_KIND_OF_S)
#undef HW_MSG_KIND_OF
#undef HW_MSG_KIND_OF_S
