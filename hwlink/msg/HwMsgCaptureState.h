/*
 * Carries a capture state to the receivers as four values copied out of the payload by the
 * constructor, so the payload need not outlive the message.
 */
#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/CapturePayloads.h"

class HwMsgCaptureState : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgCaptureState);

    /* The sequence number decides the routing in HwRouteKey::Of: nonzero goes to the command
       answered, 0 to the capture named by uuid, so an unasked report needs a valid uuid. */
    HwMsgCaptureState(const CaptureState& state, quint32 sequenceNr, quint32 uuid)
        : HwMsg(kType, sequenceNr, uuid), captureState(state.getState()), captureNr(state.getCaptureNr()),
          sampleNr(state.getSampleNr()), overflow(state.getOverflow())
    {
    }

    KComCaptureState getCaptureState() const { return captureState; }
    void setCaptureState(KComCaptureState value) { captureState = value; }
    qint64 getCaptureNr() const { return captureNr; }
    void setCaptureNr(qint64 value) { captureNr = value; }
    qint64 getSampleNr() const { return sampleNr; }
    void setSampleNr(qint64 value) { sampleNr = value; }
    bool getOverflow() const { return overflow; }
    void setOverflow(bool value) { overflow = value; }

private:
    KComCaptureState captureState;
    qint64 captureNr;
    qint64 sampleNr;
    bool overflow;
};
