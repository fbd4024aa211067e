#pragma once

#include "base/VelRes.h"
#include "hwlink/msg/HwMsg.h"

// A packet from a PCIe channel that could not be used, with the errors why.
class HwMsgPciCorrupted : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgPciCorrupted);

    HwMsgPciCorrupted() : HwMsg(kType, 0, 0) {}
    void AppendResult(const VelRes& res) { result.Append(res); }
    const VelRes& getResult() const { return result; }

private:
    VelRes result;
};
