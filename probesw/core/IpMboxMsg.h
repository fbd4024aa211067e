#pragma once

#include "probesw/core/Event.h"
#include "probesw/core/MboxMsg.h"
#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <list>
#include <memory>
#include <optional>

// An IP-mailbox message. status is meaningful for type 13, value for type 14.
//
// The value of an event (type 14): bits 8-9 the source; source 0 (the IP's
// receiver) carries error bits in 3-7 (7 protocol, 6 CRC, 5 unknown message
// type, 4 RX buffer overflow, 3 TX buffer error); source 1 (a capture unit)
// the unit's index in bits 4-7 and an IP memory overflow in bit 3; sources 2
// and 3 an error byte in bits 0-7.
class IpMboxMsg : public MboxMsg
{
public:
    uint8_t getSendCounter() const { return sendCounter_; }
    void setSendCounter(uint8_t counter) { sendCounter_ = counter; }
    uint8_t getStatus() const { return status_; }
    void setStatus(uint8_t status) { status_ = status & 0x3; }
    uint16_t getValue() const { return value_; }
    void setValue(uint16_t value) { value_ = value & 0x3FF; }
    uint8_t getSubIndex() const { return subIndex_; }
    void setSubIndex(uint8_t subIndex) { subIndex_ = subIndex & 0xF; }

    // The status bits of a reply: bit 0 IpAccessBusy, bit 1
    // IpAccessUnknownRegister, in this order, severity 4, no detail.
    VelResStd StatusMsgs() const;
    // An event's messages (severity 4) and, for a capture unit's memory
    // overflow only, the event of kind 5 for the link: index and unit are the
    // message's index and sub-index, the fourth byte the capture unit.
    VelResVStd<std::optional<Event>> DecodeEvent() const;

private:
    uint8_t sendCounter_ = 0;
    uint8_t status_ = 0;   // 2 bits
    uint16_t value_ = 0;   // 10 bits
    uint8_t subIndex_ = 0; // 4 bits
};

// IP-mailbox messages the main loop has taken in and not yet decoded, oldest
// first.
using IpRxList = std::list<std::unique_ptr<IpMboxMsg>>;
