/*
 * Translates the status bits and the event value held in a message into status messages. Both
 * methods start from an empty result and change nothing in the message, so decoding again gives
 * the same answer. Clear status bits, or an event from source 0 or 1 with no known error bit, give
 * no messages.
 */
#include "probesw/core/IpMboxMsg.h"

#include "probesw/core/HexText.h"
#include "probesw/core/ProbeStatus.h"

#include <string>

VelResStd IpMboxMsg::StatusMsgs() const
{
    VelResStd result;
    if (status_ & 0x1)
        result.AddMsg(ProbeStatus::IpAccessBusy, "", StatusSeverity::Critical);
    if (status_ & 0x2)
        result.AddMsg(ProbeStatus::IpAccessUnknownRegister, "", StatusSeverity::Critical);
    return result;
}

VelResVStd<std::optional<Event>> IpMboxMsg::DecodeEvent() const
{
    VelResVStd<std::optional<Event>> result;
    const uint8_t source = static_cast<uint8_t>((value_ >> 8) & 0x3);
    if (source == 0) {
        static constexpr struct
        {
            uint16_t bit;
            uint32_t code;
        } kReceiverErrors[] = {
            {0x80, ProbeStatus::IpAccessProtocolError},    {0x40, ProbeStatus::IpAccessCrcError},
            {0x20, ProbeStatus::IpAccessIpUnknownMsgType}, {0x10, ProbeStatus::IpAccessRxOverflow},
            {0x08, ProbeStatus::IpAccessTxBufferError},
        };
        // Several errors can arrive in one event: value 0x0C0 reports the protocol error and then
        // the CRC error, in table order.
        for (const auto& e : kReceiverErrors)
            if (value_ & e.bit)
                result.AddMsg(e.code, "", StatusSeverity::Critical);
    } else if (source == 1) {
        const uint8_t unit = static_cast<uint8_t>((value_ >> 4) & 0xF);
        // Value 0x138 has source 1, unit 3 and bit 3 set, so it reports an overflow of capture
        // unit 3.
        if (value_ & 0x08) {
            result.AddMsg(ProbeStatus::IpAccessCaptureMemoryOverflow, "CU index = " + std::to_string(unit),
                          StatusSeverity::Critical);
            result.setValue(Event{5, getIndex(), subIndex_, unit});
        }
    } else {
        result.AddMsg(ProbeStatus::IpAccessUnknownErrorSource,
                      "src=" + std::to_string(source) + ", error=" + HexText(value_ & 0xFF, 8),
                      StatusSeverity::Critical);
    }
    return result;
}
