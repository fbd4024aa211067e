#include "hwlink/msg/HwRouteKey.h"

#include "hwlink/msg/HwCmdSampleData.h"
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
#include "hwlink/msg/HwMsgPciCorrupted.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "hwlink/msg/HwMsgUsbCorrupted.h"

HwRouteKey HwRouteKey::Of(const HwMsg& msg)
{
    switch (msg.getType()) {
    case HwMsgCmdAck::kType:
    case HwMsgCmdAckValue::kType:
    case HwMsgDataAndTrigger::kType:
    case HwMsgMmrAccess::kType:
    case HwMsgSystemInfo::kType:
    case HwMsgIpInfo::kType:
    // A status message names the command that it refuses or fails, if any; the link it
    // concerns is resource management's, which sees every status message nobody consumed.
    case HwMsgGenericMsg::kType:
        return {Sequence, msg.getSequenceNr()};
    case HwMsgCaptureState::kType:
        // An answer by its request; an unasked report by its capture.
        return msg.getSequenceNr() != 0 ? HwRouteKey{Sequence, msg.getSequenceNr()}
                                        : HwRouteKey{Capture, msg.getUuid()};
    // A base that only carries one of these ids names no link: it has no key.
    case HwMsgIbertState::kType:
        if (const auto* ibert = dyn_cast<HwMsgIbertState>(msg))
            return {Link, quint32(ibert->getIbertState().getUuid())};
        return {None, 0};
    case HwMsgEyeScanStarted::kType:
        if (const auto* started = dyn_cast<HwMsgEyeScanStarted>(msg))
            return {Link, quint32(started->getEyeScanStarted().getUuid())};
        return {None, 0};
    case HwMsgEyeScanValue::kType:
        if (const auto* value = dyn_cast<HwMsgEyeScanValue>(msg))
            return {Link, quint32(value->getEyeScanValue().getUuid())};
        return {None, 0};
    case HwMsgPciCorrupted::kType:
    case HwMsgUsbCorrupted::kType:
        return {Packet, 0};
    default:
        return {None, 0};
    }
}

HwRouteKey HwRouteKey::Of(const HwCmd& cmd)
{
    if (const auto* samples = dyn_cast<HwCmdSampleData>(cmd))
        return {Capture, samples->getCaptureUnitUuid()};
    return {None, 0};
}
