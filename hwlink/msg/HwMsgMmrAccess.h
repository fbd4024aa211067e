/*
 * Carries one 32-bit register value, 0 until setData is called, to the command whose sequence
 * number it holds.
 */
#pragma once

#include "hwlink/msg/HwMsg.h"

// One register value of a register-access reply.
class HwMsgMmrAccess : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgMmrAccess);

    explicit HwMsgMmrAccess(quint32 sequenceNr) : HwMsg(kType, sequenceNr, 0) {}
    void ToString(QString& text) const override;

    quint32 getData() const { return data; }
    void setData(quint32 value) { data = value; }

private:
    quint32 data = 0;
};
