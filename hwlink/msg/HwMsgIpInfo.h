#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/SystemInfo.h"

#include <QByteArray>

class HwMsgIpInfo : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgIpInfo);

    HwMsgIpInfo(const IpInfo& info, quint32 sequenceNr) : HwMsg(kType, sequenceNr, 0), info(info) {}

    IpInfo getIpInfo() const { return info; }
    // In uuid form, or empty when the probe knew no IP for the link.
    QByteArray getIpUuid() const { return QByteArray::fromStdString(info.getIpUuid()); }
    quint16 getEcoId() const { return info.GetEcoId(); }

private:
    IpInfo info;
};
