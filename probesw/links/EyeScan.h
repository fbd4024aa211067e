#pragma once

#include "kcom/IbertPayloads.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/VelResStd.h"
#include "probesw/links/ChannelEyeScan.h"

#include <cstdint>
#include <memory>
#include <vector>

class Link;
class StatusMsgSender;

// The eye scans of one link's channels, at most one per channel; the link
// manager keeps one holder per link and runs it once per main-loop cycle. A
// channel is named by its channel code (quad x 4 + lane) everywhere: in a
// start or stop request, and in the started list and the values sent. The
// messages carry the link id as uuid. A finished scan stays (complete, no
// longer polled) until it is stopped.
class EyeScan
{
public:
    // Values per KComMsg_EyeScanValue.
    static constexpr std::size_t kValuesPerMessage = 8;

    EyeScan(const RegBlock& regs, const IpRegBlock& drp, Link& link);
    ~EyeScan() { Clear(); }
    EyeScan(const EyeScan&) = delete;
    EyeScan& operator=(const EyeScan&) = delete;

    // Starts a scan per (chId, scanType), then sends the started list.
    // 0xF0190005 for a channel with a scan, 0xF0190003 for a code the link's
    // active group does not hold.
    VelResStd Start(const KComOwnedList<EyeScanConfig>& configs);
    // Stops and removes the scans of the codes (0xF0190004 for none); a scan
    // stopped before its end reports its current point, last set.
    VelResStd Stop(const std::vector<int32_t>& chIds);
    // One look at every running scan; finished columns are sent.
    VelResStd Run();
    // Requests a stop on every scan and removes them all, without messages.
    void StopAll();
    // Removes every scan without a stop request.
    void Clear();

    uint32_t getLinkId() const { return linkId_; }
    std::size_t ScanCount() const { return scans_.size(); }
    // The scan of a channel code, or null.
    const ChannelEyeScan* Find(int32_t chId) const;

private:
    std::vector<std::unique_ptr<ChannelEyeScan>>::iterator FindScan(int32_t chId);
    void ReportValues(const ChannelEyeScan& scan);

    RegBlock regs_;
    IpRegBlock drp_;
    Link& link_;
    uint32_t linkId_; // kept: the holder may outlive its link at shut-down
    StatusMsgSender* sender_;
    std::vector<std::unique_ptr<ChannelEyeScan>> scans_;
};
