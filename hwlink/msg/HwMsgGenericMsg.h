#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/StatusSeverity.h"

// A generic (status) message. Its severity (a StatusSeverity) is a field of its
// own beside the base's type id.
class HwMsgGenericMsg : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgGenericMsg);

    explicit HwMsgGenericMsg(quint32 sequenceNr = 0) : HwMsg(kType, sequenceNr, 0) {}
    void ToString(QString& text) const override;

    StatusSeverity getMsgType() const { return msgType; }
    void setMsgType(StatusSeverity value) { msgType = value; }
    quint32 getErrCode() const { return errCode; }
    void setErrCode(quint32 value) { errCode = value; }
    QString getMessage() const { return message; }
    void setMessage(const QString& value) { message = value; }

private:
    StatusSeverity msgType = StatusSeverity::None;
    quint32 errCode = 0;
    QString message;
};
