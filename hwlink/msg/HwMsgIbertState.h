/*
 * Carries a copy of a transceiver test's state, which HwRouteKey::Of routes by the payload's uuid,
 * not by the base's.
 */
#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/IbertPayloads.h"

class HwMsgIbertState : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgIbertState);

    HwMsgIbertState(const IbertState& state, quint32 sequenceNr, quint32 uuid)
        : HwMsg(kType, sequenceNr, uuid), state(state)
    {
    }
    const IbertState& getIbertState() const { return state; }

private:
    IbertState state;
};
