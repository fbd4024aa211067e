/*
 * Turns register reads, writes and vector uploads into access lists and has ipHwAccess_ run them.
 * The operations share access_, so the target and address mode carry over from one to the next,
 * and SetTarget must come before the accesses meant for a target. SetPending only collects values
 * in a map; FlushPending writes them out.
 */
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

void CaptureIpAccess::SetPending(uint8_t address, uint8_t value, uint8_t mask)
{
    // Later values merge into the first: 0x03 with mask 0x0F, then 0x50 with mask 0xF0, leaves
    // 0x53. Bits that no mask covered are written as 0.
    auto it = pending_.find(address);
    if (it == pending_.end())
        pending_.emplace(address, static_cast<uint8_t>(value & mask));
    else
        it->second = static_cast<uint8_t>((value & mask) | (it->second & ~mask));
}

VelResStd CaptureIpAccess::FlushPending()
{
    VelResStd result;
    for (const auto& entry : pending_)
        result.Append(WriteReg(entry.first, entry.second, 0xFF));
    pending_.clear();
    return result;
}

VelResStd CaptureIpAccess::WriteVector(uint8_t port, const uint8_t* bytes, uint32_t length)
{
    VelResStd result = WriteReg(kCommand, kCmdNewVector, 0xFF);
    if (result.HasCritical())
        return result;
    const uint32_t count = length & 0xFFFF;
    // The command write left its own entry, type and address in access_, so all three are set
    // again for the vector.
    access_.Resize(0);
    for (uint32_t i = 0; i < count; ++i)
        access_.AddEntry(bytes[i], 0xFFFFFFFF);
    access_.setType(1);
    access_.setAddress(port);
    result.Append(ipHwAccess_.Run(access_));
    return result;
}

VelResStd CaptureIpAccess::WriteTriggerVector(uint8_t captureUnit, const uint8_t* bytes, uint32_t length)
{
    // The remainder keeps the port within its 16 addresses: unit 18 maps to 0x12.
    return WriteVector(static_cast<uint8_t>(kTriggerPorts + captureUnit % 16), bytes, length);
}

VelResStd CaptureIpAccess::WriteControlVector(uint8_t captureUnit, const uint8_t* bytes, uint32_t length)
{
    return WriteVector(static_cast<uint8_t>(kControlPorts + captureUnit % 16), bytes, length);
}

VelResVStd<uint8_t> CaptureIpAccess::ReadReg(uint8_t address)
{
    VelResVStd<uint8_t> result(0);
    uint8_t value = 0;
    // Passing the current mode back leaves the address mode unchanged for the next operation.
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
    // Emptied first, so that entries of the previous operation do not stay in the read list.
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
    // Mode 1 makes the two reads go to 0x3D and then 0x3E.
    result.Append(ReadRegs(kEcoId, buffer, 2, 1));
    if (!result.HasCritical())
        result.setValue(static_cast<uint16_t>(buffer[0] | (buffer[1] << 8)));
    return result;
}
