#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <memory>
#include <vector>

class EventQueue;
class EyeScan;
class EyeScanReq;
class IbertCmd;
class IbertState;
class IbertStateReq;
class IpHwAccess;
class IpRegBlock;
class Link;
class Platform;
class RegBlock;
class StatusMsgSender;
struct Event;
struct LinkConfig;

// The probe software's transceiver links and their eye scans, in the order
// of their creation. The main loop creates it after the platform and runs
// its three steps in every cycle; the command handler creates and deletes
// links and starts IBERT and eye-scan work through it, and the IP-message
// decoder looks links up in it. Used on the probe-software thread only.
class LinkManager
{
public:
    LinkManager(Platform& platform, RegBlock& regs, IpRegBlock& ipRegs, IpHwAccess& ipAccess);
    // Deletes the links, then stops and deletes the eye scans.
    ~LinkManager();
    LinkManager(const LinkManager&) = delete;
    LinkManager& operator=(const LinkManager&) = delete;

    // The cycle's steps, in this order, with the cycle's platform events.
    // RunLinks sends its messages itself.
    void RunLinks(EventQueue& events);
    VelResStd RunCaptures(EventQueue& events);
    VelResStd RunEyeScans();

    // Checks the request against the probe's channels, examines every
    // channel group of the unit, programs the usable ones and starts the
    // link on them. Success (the link exists) is exactly a result without a
    // critical message, ending in "Link(n) created."; a group that failed
    // while another one served the link is reported below critical. An id
    // that a link has already is refused.
    VelResStd CreateLink(const LinkConfig& config);
    VelResStd DeleteLink(uint32_t linkId);

    // The first link with that id, or none.
    Link* FindLink(uint32_t linkId) const;
    // The first link on that unit whose active group holds a channel with
    // that code, or none.
    Link* FindLinkByChannel(uint8_t unitIndex, uint8_t channelCode) const;
    // The ids of the links on a unit, in list order.
    std::vector<uint32_t> LinkIdsOnUnit(uint8_t unitIndex) const;
    std::size_t LinkCount() const { return links_.size(); }
    // The links in the order they were created.
    Link& LinkAt(std::size_t i) const { return *links_.at(i); }
    std::size_t EyeScanCount() const { return eyeScans_.size(); }
    uint8_t CurrentUnit() const { return currentUnit_; }

    // Platform events of the links (kind 3 a channel's RX decoder, kind 6 a
    // link handler's alignment time-out); true when a link was restarted.
    VelResVStd<bool> HandleChannelEvent(const Event& event);
    VelResVStd<bool> HandleHandlerEvent(const Event& event);

    // IBERT and eye scans; the command handler has checked the link.
    VelResStd ConfigureIbert(const IbertCmd& request, Link& link);
    VelResStd StopIbert(Link& link);
    VelResVStd<IbertState> GetIbertState(const IbertStateReq& request);
    VelResStd StartEyeScan(const EyeScanReq& request);
    VelResStd StopEyeScan(const EyeScanReq& request);
    void RemoveEyeScan(uint32_t linkId);

private:
    EyeScan* FindEyeScan(uint32_t linkId) const;
    void SendNow(uint32_t linkId, const VelResStd& msgs);
    void RestartLink(Link& link, const std::vector<uint32_t>& codes);

    Platform& platform_;
    RegBlock& regs_;
    IpRegBlock& ipRegs_;
    IpHwAccess& ipAccess_;
    StatusMsgSender* sender_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<std::unique_ptr<EyeScan>> eyeScans_; // at most one per link
    uint8_t currentUnit_ = 0;
};
