#pragma once

#include "probesw/core/VelResStd.h"

#include <cstdint>
#include <memory>
#include <vector>

class EventQueue;
class EyeScan;
class IpHwAccess;
class IpRegBlock;
class Link;
class Platform;
class RegBlock;
class StatusMsgSender;

// The probe software's transceiver links and their eye scans, in the order
// of their creation. The main loop creates it after the platform and runs
// its three steps in every cycle; the command handler and the IP-message
// decoder look links up in it. Creating and deleting links, and the IBERT
// and eye-scan operations, come with the link set-up. Used on the
// probe-software thread only.
class LinkManager
{
public:
    LinkManager(Platform& platform, RegBlock& regs, IpRegBlock& ipRegs, IpHwAccess& ipAccess);
    ~LinkManager();
    LinkManager(const LinkManager&) = delete;
    LinkManager& operator=(const LinkManager&) = delete;

    // The cycle's steps, in this order, with the cycle's platform events.
    void RunLinks(EventQueue& events);
    VelResStd RunCaptures(EventQueue& events);
    VelResStd RunEyeScans();

    // The first link with that id, or none.
    Link* FindLink(uint32_t linkId) const;
    // The first link on that unit whose active group holds a channel with
    // that code, or none.
    Link* FindLinkByChannel(uint8_t unitIndex, uint8_t channelCode) const;
    // The ids of the links on a unit, in list order.
    std::vector<uint32_t> LinkIdsOnUnit(uint8_t unitIndex) const;
    std::size_t LinkCount() const { return links_.size(); }
    std::size_t EyeScanCount() const { return eyeScans_.size(); }

private:
    Platform& platform_;
    RegBlock& regs_;
    IpRegBlock& ipRegs_;
    IpHwAccess& ipAccess_;
    StatusMsgSender* sender_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<std::unique_ptr<EyeScan>> eyeScans_; // at most one per link
    uint8_t currentUnit_ = 0;
};
