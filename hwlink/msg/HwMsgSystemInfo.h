#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/SystemInfo.h"

class HwMsgSystemInfo : public HwMsg
{
public:
    static constexpr qint32 kType = 0x22003;

    HwMsgSystemInfo(const SystemInfo& info, quint32 sequenceNr) : HwMsg(kType, sequenceNr, 0), info(info) {}
    SystemInfo getSystemInfo() const { return info; }

private:
    SystemInfo info;
};
