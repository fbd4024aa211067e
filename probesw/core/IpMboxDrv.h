#pragma once

#include "probesw/core/MboxDrv.h"

// IP mailbox on the hardware FIFO path. Header bits 10-13 carry the message's
// sub-index and bits 14-21 the driver's send counter; received type-13
// headers carry a status in bits 22-23, type-14 headers a value in bits 14-23.
class IpMboxDrv : public MboxDrv
{
public:
    explicit IpMboxDrv(EmbSwDelay* delay = nullptr) : MboxDrv(delay) {}

    uint32_t Send(MboxMsg& msg) override;
    uint32_t EncodeHeader(const MboxMsg& msg, uint16_t payloadLength) override;
    // Fails with ImboxUnknownMsgType for a type other than 12, 13 or 14.
    uint32_t DecodeHeader(uint32_t header, MboxMsg& msg, uint16_t& payloadLength) override;
    virtual uint32_t SelfTest();

    uint8_t getSendCounter() const { return sendCounter_; }

protected:
    uint8_t sendCounter_ = 0;
};
