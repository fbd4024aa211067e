#pragma once

#include "hwlink/msg/HwMsgCmdAck.h"

// An acknowledgement with a 64-bit value. Its type id differs from the plain
// acknowledgement's, so receivers dispatching on the id tell them apart.
class HwMsgCmdAckValue : public HwMsgCmdAck
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgCmdAckValue);

    explicit HwMsgCmdAckValue(quint32 sequenceNr) : HwMsgCmdAck(kType, sequenceNr) {}

    qint64 getValue() const { return value; }
    void setValue(qint64 v) { value = v; }

private:
    qint64 value = 0;
};
