#include "probesw/links/CaptureQHandler.h"

void CaptureQHandler::SetIpTarget(uint8_t unitIndex, uint8_t linkIdLow, uint8_t ipAccessChannel)
{
    ipAccess_.SetTarget(IpTarget{unitIndex, linkIdLow, ipAccessChannel});
    ipAccess_.Access().setMode(0);
}

VelResMsg CaptureQHandler::Run(EventQueue&)
{
    return VelResMsg();
}

VelResVStd<std::vector<uint32_t>> CaptureQHandler::GetActiveCaptures() const
{
    return VelResVStd<std::vector<uint32_t>>();
}
