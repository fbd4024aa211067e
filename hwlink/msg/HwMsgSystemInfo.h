/*
 * Carries a copy of the system information, routed by sequence number to the command that asked
 * for it.
 */
#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/SystemInfo.h"

class HwMsgSystemInfo : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgSystemInfo);

    HwMsgSystemInfo(const SystemInfo& info, quint32 sequenceNr) : HwMsg(kType, sequenceNr, 0), info(info) {}
    SystemInfo getSystemInfo() const { return info; }

private:
    SystemInfo info;
};
