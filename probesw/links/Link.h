#pragma once

#include "probesw/links/LinkConfig.h"
#include "probesw/links/XcvrChannelGroup.h"

#include <cstdint>
#include <string>

class IpHwAccess;
class RegBlock;
class XcvrChannel;

// One transceiver link between the probe and the capture IP of the target
// design, owned by the link manager. What is here is what the command
// handler and the event handlers ask of a link: its id, its unit, whether it
// is enabled, the lane of its IP register accesses and its IP's identity.
// Its channel groups, state machine and capture queue come with the link
// set-up.
class Link
{
public:
    static constexpr int32_t kStateCreated = 9;
    static constexpr int32_t kStateEnabled = 7;

    Link(const LinkConfig& config, IpHwAccess& ipAccess, RegBlock& regs)
        : linkId_(config.linkId), unitIndex_(config.unitIndex), txRate_(config.txRate),
          rxRate_(config.rxRate), channelCount_(config.channelCount), ipAccess_(ipAccess), regs_(regs)
    {
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    uint32_t GetId() const { return linkId_; }
    uint8_t getUnitIndex() const { return unitIndex_; }
    int32_t getState() const { return state_; }
    bool IsEnabled() const { return state_ == kStateEnabled; }
    // 1 diagnostic (at construction), 0 normal.
    int32_t getOperatingMode() const { return operatingMode_; }
    // The code of the channel that carries the IP's register accesses; 255
    // until synchronisation found it.
    uint8_t getIpAccessChannel() const { return ipAccessChannel_; }
    // The channel of the active group with that code; none while the link
    // has no active group.
    XcvrChannel* FindChannel(uint8_t code) const;
    // The IP identification ROM, read when the link comes up: available,
    // the IP's uuid text and its ECO id.
    bool IsIpRomAvailable() const { return ipRomAvailable_; }
    const std::string& getIpUuid() const { return ipUuid_; }
    uint16_t getEcoId() const { return ecoId_; }

private:
    uint32_t linkId_;
    uint8_t unitIndex_;
    uint32_t txRate_; // 10 b/s
    uint32_t rxRate_;
    uint8_t channelCount_;
    IpHwAccess& ipAccess_;
    RegBlock& regs_;
    int32_t state_ = kStateCreated;
    int32_t operatingMode_ = 1;
    uint8_t ipAccessChannel_ = 255;
    XcvrChannelGroup activeGroup_; // the candidate group in use; empty until one is chosen
    bool ipRomAvailable_ = false;
    std::string ipUuid_;
    uint16_t ecoId_ = 0;
};
