#pragma once

#include "base/KsCmdKinds.h"

// The hardware and capture commands (classes of HwCmd), one row each in id order:
// K(Class, id). A class's kType, the enum HwCmdKind and the checked casts from KsCmd and HwCmd
// (base/VelCast.h) come from this list. An id given twice, here or also in the server's list
// (base/KsCmdKinds.h), fails the build (the switch of HwCmdKindKnown would hold it twice).
// clang-format off
#define HW_CMD_KINDS(K) \
    K(HwCmdMmrAccess,             0x11001) \
    K(CcCmdCaptureFeatures,       0x13001) \
    K(CcCmdCaptureRanges,         0x13002) \
    K(CcCmdSetCaptureConfig,      0x13003) \
    K(CcCmdGetCaptureConfig,      0x13004) \
    K(CcCmdCaptureStartStop,      0x13005) \
    K(HwCmdSampleData,            0x13007) \
    K(CcCmdDownloadStartStop,     0x13008) \
    K(CcCmdEncodingStartStop,     0x13009) \
    K(CcCmdCaptureInfoReq,        0x1300A) \
    K(CcCmdDeleteCaptureReq,      0x1300B) \
    K(CcCmdDeleteCapture,         0x1300C) \
    K(CcCmdProbeDetached,         0x1300D)
// clang-format on

#define HW_CMD_KIND_ENUM(Class, id) Class = id,
enum class HwCmdKind : quint32
{
    HW_CMD_KINDS(HW_CMD_KIND_ENUM)
};
#undef HW_CMD_KIND_ENUM

#define HW_CMD_KIND_OF(Class, id)                                                                            \
    class Class;                                                                                             \
    template <> struct VelKindOf<Class>                                                                      \
    {                                                                                                        \
        static constexpr quint32 kId = id;                                                                   \
        static constexpr bool Holds(quint32 type) { return type == kId; }                                    \
    };
HW_CMD_KINDS(HW_CMD_KIND_OF)
#undef HW_CMD_KIND_OF

// True for an id of this list, false for one of the server's list or none; the switch also
// holds the server's ids, so that the two lists never share one.
constexpr bool HwCmdKindKnown(quint32 type)
{
#define HW_CMD_KIND_HW_CASE(Class, id) case id:
#define HW_CMD_KIND_KS_CASE(Class, id)                                                                       \
    case id:                                                                                                 \
        return false;
    switch (type) {
        HW_CMD_KINDS(HW_CMD_KIND_HW_CASE)
        return true;
        KS_CMD_KINDS(HW_CMD_KIND_KS_CASE)
    default:
        return false;
    }
#undef HW_CMD_KIND_HW_CASE
#undef HW_CMD_KIND_KS_CASE
}

// A HwCmd is a command of this list.
class HwCmd;
template <> struct VelKindOf<HwCmd>
{
    static constexpr bool Holds(quint32 type) { return HwCmdKindKnown(type); }
};
