#pragma once

#include "probesw/core/RegAccess.h"

// Access to registers of the target IP behind a link; link index and selector
// become the index and sub-index of the IP-mailbox request.
class IpRegAccess : public RegAccess
{
public:
    uint32_t getLinkUuid() const { return linkUuid_; }
    void setLinkUuid(uint32_t uuid) { linkUuid_ = uuid; }
    uint8_t getLinkId() const { return linkId_; }
    void SetLinkId(uint8_t id) { linkId_ = id; }
    uint8_t getSelector() const { return selector_; }
    void SetSelector(uint8_t selector) { selector_ = selector; }

private:
    uint32_t linkUuid_ = 0;
    uint8_t linkId_ = 0xFF;
    uint8_t selector_ = 0xFF;
};
