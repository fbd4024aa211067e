#pragma once

#include "hwlink/msg/HwMsg.h"

// A generic (status) message. Its severity is a field of its own beside the
// base's type id: 0 none, 1 info, 2 warning, 3 error, 4 critical,
// 5 acknowledgement, 6 debug.
class HwMsgGenericMsg : public HwMsg
{
public:
    static constexpr qint32 kType = 0x20001;

    explicit HwMsgGenericMsg(quint32 sequenceNr = 0) : HwMsg(kType, sequenceNr, 0) {}
    void ToString(QString& text) const override;

    qint32 getMsgType() const { return msgType; }
    void setMsgType(qint32 value) { msgType = value; }
    quint32 getErrCode() const { return errCode; }
    void setErrCode(quint32 value) { errCode = value; }
    QString getMessage() const { return message; }
    void setMessage(const QString& value) { message = value; }

private:
    qint32 msgType = 0;
    quint32 errCode = 0;
    QString message;
};
