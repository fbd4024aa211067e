/*
 * Carries a copy of an eye scan's start report; the base uuid stays 0 because HwRouteKey::Of takes
 * the link from the payload.
 */
#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/IbertPayloads.h"

class HwMsgEyeScanStarted : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgEyeScanStarted);

    HwMsgEyeScanStarted(const EyeScanStarted& started, quint32 sequenceNr)
        : HwMsg(kType, sequenceNr, 0), started(started)
    {
    }
    const EyeScanStarted& getEyeScanStarted() const { return started; }

private:
    EyeScanStarted started;
};
