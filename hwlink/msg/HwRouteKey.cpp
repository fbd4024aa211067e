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
    case HwMsgIbertState::kType:
        return {Link, quint32(static_cast<const HwMsgIbertState&>(msg).getIbertState().getUuid())};
    case HwMsgEyeScanStarted::kType:
        return {Link, quint32(static_cast<const HwMsgEyeScanStarted&>(msg).getEyeScanStarted().getUuid())};
    case HwMsgEyeScanValue::kType:
        return {Link, quint32(static_cast<const HwMsgEyeScanValue&>(msg).getEyeScanValue().getUuid())};
    case HwMsgPciCorrupted::kType:
    case HwMsgUsbCorrupted::kType:
        return {Packet, 0};
    default:
        return {None, 0};
    }
}

HwRouteKey HwRouteKey::Of(const HwCmd& cmd)
{
    if (cmd.getType() == HwCmd::kTypeSampleData)
        return {Capture, static_cast<const HwCmdSampleData&>(cmd).getCaptureUnitUuid()};
    return {None, 0};
}
