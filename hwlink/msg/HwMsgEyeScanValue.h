#pragma once

#include "hwlink/msg/HwMsg.h"
#include "kcom/IbertPayloads.h"

// Eye-scan values answer no command: sequence number and uuid are 0, and
// receivers match them by the scan's uuid inside the payload.
class HwMsgEyeScanValue : public HwMsg
{
public:
    static constexpr qint32 kType = qint32(HwMsgKind::HwMsgEyeScanValue);

    explicit HwMsgEyeScanValue(const EyeScanValue& values) : HwMsg(kType, 0, 0), values(values) {}
    const EyeScanValue& getEyeScanValue() const { return values; }

private:
    EyeScanValue values;
};
