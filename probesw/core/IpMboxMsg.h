#pragma once

#include "probesw/core/MboxMsg.h"

#include <cstdint>

// An IP-mailbox message. status is meaningful for type 13, value for type 14.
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

private:
    uint8_t sendCounter_ = 0;
    uint8_t status_ = 0;   // 2 bits
    uint16_t value_ = 0;   // 10 bits
    uint8_t subIndex_ = 0; // 4 bits
};
