#pragma once

#include "hwlink/msg/HwMsg.h"

class HwMsgCmdAck : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgCmdAck);

    explicit HwMsgCmdAck(quint32 sequenceNr) : HwMsg(kType, sequenceNr, 0) {}
    // For HwMsgCmdAckValue, which keeps a type id of its own.
    HwMsgCmdAck(qint32 type, quint32 sequenceNr) : HwMsg(type, sequenceNr, 0) {}
    void ToString(QString& text) const override;

    bool getSuccess() const { return success; }
    void setSuccess(bool value) { success = value; }

private:
    bool success = false;
};
