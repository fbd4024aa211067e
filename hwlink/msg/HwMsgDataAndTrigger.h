/*
 * Carries a copy of a data-and-trigger reply to its receivers; HwRouteKey::Of routes it by
 * sequence number, so the uuid plays no part there.
 */
#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/CapturePayloads.h"

class HwMsgDataAndTrigger : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgDataAndTrigger);

    HwMsgDataAndTrigger(const DataAndTriggerReply& reply, quint32 sequenceNr, quint32 uuid)
        : HwMsg(kType, sequenceNr, uuid), reply(reply)
    {
    }
    DataAndTriggerReply getDataAndTriggerReply() const { return reply; }

private:
    DataAndTriggerReply reply;
};
