#pragma once

#include "base/VelRes.h"
#include "hwlink/msg/HwMsg.h"

// A packet from the USB link that could not be used, with the errors why.
class HwMsgUsbCorrupted : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgUsbCorrupted);

    HwMsgUsbCorrupted() : HwMsg(kType, 0, 0) {}
    void AppendResult(const VelRes& res) { result.Append(res); }
    const VelRes& getResult() const { return result; }

private:
    VelRes result;
};
