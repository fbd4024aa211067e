#include "probesw/links/CaptureIpAccess.h"

#include "probesw/core/IpHwAccess.h"

VelResStd CaptureIpAccess::WriteReg(uint8_t address, uint8_t value, uint8_t mask)
{
    access_.setType(mask == 0xFF ? 1 : 2);
    access_.setAddress(address);
    access_.Resize(0);
    access_.AddEntry(value, mask);
    return ipHwAccess_.Run(access_);
}

VelResVStd<uint8_t> CaptureIpAccess::ReadReg(uint8_t address)
{
    VelResVStd<uint8_t> result(0);
    uint8_t value = 0;
    result.Append(ReadRegs(address, &value, 1, access_.getMode()));
    if (!result.HasCritical())
        result.setValue(value);
    return result;
}

VelResStd CaptureIpAccess::ReadRegs(uint8_t address, uint8_t* buffer, uint32_t count, int32_t mode)
{
    access_.setType(0);
    access_.setAddress(address);
    access_.setMode(mode);
    access_.Resize(0);
    access_.Resize(count);
    VelResStd result = ipHwAccess_.Run(access_);
    if (!result.HasCritical())
        for (uint32_t i = 0; i < count; ++i)
            buffer[i] = static_cast<uint8_t>(access_.GetValue(i) & 0xFF);
    return result;
}

void CaptureIpAccess::SetTarget(const IpTarget& target)
{
    access_.SetSelector(target.unitIndex);
    access_.setLinkUuid(target.linkId);
    access_.SetLinkId(target.ipAccessChannel);
}

VelResStd CaptureIpAccess::ReadIpRom(const IpTarget& target, uint8_t* buffer)
{
    SetTarget(target);
    return ReadRegs(kRomPort, buffer, kRomSize, 0);
}

VelResVStd<uint16_t> CaptureIpAccess::ReadEcoId(const IpTarget& target, uint8_t buffer[2])
{
    SetTarget(target);
    VelResVStd<uint16_t> result(0);
    result.Append(ReadRegs(kEcoId, buffer, 2, 1));
    if (!result.HasCritical())
        result.setValue(static_cast<uint16_t>(buffer[0] | (buffer[1] << 8)));
    return result;
}
