/*
 * Renders hardware messages as readable text for the classes defined here. Each derived version
 * calls HwMsg::ToString first, then adds its own lines, so the caller's string is extended and not
 * cleared.
 */
#include "hwlink/msg/HwMsg.h"

#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/msg/HwMsgMmrAccess.h"

namespace {
// Pads with zeros to eight lowercase digits: 0x2A becomes 0000002a.
QString Hex8(quint32 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}
} // namespace

void HwMsg::ToString(QString& text) const
{
    text += QString("type : 0x%1\n").arg(Hex8(static_cast<quint32>(type)));
    text += QString("sequenceNr : %1\n").arg(sequenceNr);
    text += QString("uuid : %1\n").arg(uuid);
    text += QString("handled : %1\n\n").arg(handled ? 1 : 0);
}

void HwMsgGenericMsg::ToString(QString& text) const
{
    HwMsg::ToString(text);
    // A second "type" line, here the severity in decimal; the base's is the message id in hex.
    text += QString("type : %1\n").arg(static_cast<qint32>(msgType));
    text += QString("errCode : 0x%1\n").arg(Hex8(errCode));
    text += QString("message : %1\n").arg(message);
}

void HwMsgCmdAck::ToString(QString& text) const
{
    HwMsg::ToString(text);
    text += QString("success : %1\n").arg(success ? 1 : 0);
}

void HwMsgMmrAccess::ToString(QString& text) const
{
    HwMsg::ToString(text);
    text += QString("data : 0x%1\n").arg(Hex8(data));
}
