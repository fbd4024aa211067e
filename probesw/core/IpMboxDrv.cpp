/*
 * Extends the base header with the sub-index and send counter on the way out and takes the IP
 * fields off again on the way in. The counter starts at 0, advances after a successful send and
 * wraps after 255.
 */
#include "probesw/core/IpMboxDrv.h"

#include "probesw/core/IpMboxMsg.h"
#include "probesw/core/ProbeStatus.h"

uint32_t IpMboxDrv::Send(MboxMsg& msg)
{
    const uint32_t status = MboxDrv::Send(msg);
    if (status == ProbeStatus::Ok)
        ++sendCounter_;
    return status;
}

uint32_t IpMboxDrv::EncodeHeader(const MboxMsg& msg, uint16_t payloadLength)
{
    uint32_t header = MboxDrv::EncodeHeader(msg, payloadLength);
    if (const auto* ip = dynamic_cast<const IpMboxMsg*>(&msg))
        header |= uint32_t(ip->getSubIndex() & 0xF) << 10;
    header |= uint32_t(sendCounter_) << 14;
    return header;
}

uint32_t IpMboxDrv::DecodeHeader(uint32_t header, MboxMsg& msg, uint16_t& payloadLength)
{
    const uint32_t status = MboxDrv::DecodeHeader(header, msg, payloadLength);
    if (status != ProbeStatus::Ok)
        return status;
    auto* ip = dynamic_cast<IpMboxMsg*>(&msg);
    // Both fields are stored before the type is checked. In a type-14 header bits 14-21 also
    // belong to the value, so the counter means nothing there.
    if (ip) {
        ip->setSendCounter(static_cast<uint8_t>((header >> 14) & 0xFF));
        ip->setSubIndex(static_cast<uint8_t>((header >> 10) & 0xF));
    }
    switch (msg.getType()) {
    case MboxMsg::kTypeKComMsg:
        return ProbeStatus::Ok;
    case MboxMsg::kTypeIpStatus:
        if (ip)
            ip->setStatus(static_cast<uint8_t>((header >> 22) & 0x3));
        return ProbeStatus::Ok;
    case MboxMsg::kTypeIpEvent:
        if (ip)
            ip->setValue(static_cast<uint16_t>((header >> 14) & 0x3FF));
        return ProbeStatus::Ok;
    default:
        // Index, type, sub-index and counter are already stored, so a caller can still report the
        // refused message.
        return ProbeStatus::ImboxUnknownMsgType;
    }
}

uint32_t IpMboxDrv::SelfTest()
{
    IpMboxMsg tx;
    IpMboxMsg rx;
    return LoopbackTest(tx, rx);
}
