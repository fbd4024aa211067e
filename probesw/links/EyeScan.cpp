/*
 * Runs the eye scans of one link's channels and reports their points to the host. Start sets up a
 * scan per requested channel and begins its first point; Run must then be called repeatedly, as
 * each call polls every unfinished scan once and sends the columns that are done. A completed scan
 * stays in the list until it is stopped or cleared, and its channel cannot be started again before
 * that.
 */
#include "probesw/links/EyeScan.h"

#include "kcom/KComMessages.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/links/Link.h"
#include "probesw/links/XcvrChannel.h"

#include <string>

namespace {

constexpr StatusSeverity kCritical = StatusSeverity::Critical;

} // namespace

EyeScan::EyeScan(const RegBlock& regs, const IpRegBlock& drp, Link& link)
    : regs_(regs), drp_(drp), link_(link), linkId_(link.GetId()), sender_(StatusMsgSender::Instance())
{
}

std::vector<std::unique_ptr<ChannelEyeScan>>::iterator EyeScan::FindScan(int32_t chId)
{
    for (auto it = scans_.begin(); it != scans_.end(); ++it)
        if ((*it)->Channel().GetCode() == chId)
            return it;
    return scans_.end();
}

const ChannelEyeScan* EyeScan::Find(int32_t chId) const
{
    for (const auto& scan : scans_)
        if (scan->Channel().GetCode() == chId)
            return scan.get();
    return nullptr;
}

VelResStd EyeScan::Start(const KComOwnedList<EyeScanConfig>& configs)
{
    VelResStd result;
    KComMsg_EyeScanStarted started;
    started.Payload().setUuid(static_cast<int32_t>(linkId_));
    for (std::size_t i = 0; i < configs.Size(); ++i) {
        const int32_t chId = configs.At(i).getChId();
        const std::string detail = "Channel=" + std::to_string(chId);
        // Scans started earlier in this same loop are already listed, so a channel named twice in
        // one request is refused the second time.
        if (FindScan(chId) != scans_.end()) {
            result.AddMsg(ProbeStatus::EyeScanAlreadyRunning, detail, kCritical);
            continue;
        }
        // The range is checked before the cast, which would otherwise turn 256 into channel 0.
        XcvrChannel* channel =
            chId >= 0 && chId < 256 ? link_.FindChannel(static_cast<uint8_t>(chId)) : nullptr;
        if (!channel) {
            result.AddMsg(ProbeStatus::EyeScanNoneForChannel, detail, kCritical);
            continue;
        }
        auto scan = std::make_unique<ChannelEyeScan>(regs_, drp_, *channel, configs.At(i).getScanType());
        const VelResStd setup = scan->Setup();
        result.Append(setup);
        if (setup.HasCritical())
            continue; // not started; the scan's teardown runs
        scan->ProgramPoint();
        auto entry = std::make_unique<EyeScanStartedConfig>();
        entry->setChId(chId);
        entry->setXSteps(scan->XSteps());
        entry->setYSteps(scan->YSteps());
        started.Payload().AddConfig(std::move(entry));
        scans_.push_back(std::move(scan));
    }
    // Sent even if no channel started; the message then carries no entries.
    if (sender_)
        sender_->SendAction(started);
    return result;
}

VelResStd EyeScan::Stop(const std::vector<int32_t>& chIds)
{
    VelResStd result;
    for (int32_t chId : chIds) {
        auto it = FindScan(chId);
        if (it == scans_.end()) {
            result.AddMsg(ProbeStatus::EyeScanDeleteFailed, "Channel=" + std::to_string(chId), kCritical);
            continue;
        }
        // RequestStop has to come before the report: it makes ReportValues send a single point
        // marked last. A scan that completed by itself has already sent its last point and is only
        // removed.
        if (!(*it)->IsComplete()) {
            (*it)->RequestStop();
            ReportValues(**it);
        }
        // Erasing destroys the scan, which turns the channel's eye-scan logic off before the
        // completion text goes out.
        scans_.erase(it);
        if (sender_) {
            VelResStd done;
            done.AddText("Eyescan completed for channel(" + std::to_string(chId) + ") in link(" +
                             std::to_string(linkId_) + ")",
                         kCritical);
            sender_->SendTagged(static_cast<int32_t>(linkId_), done);
        }
    }
    return result;
}

VelResStd EyeScan::Run()
{
    for (auto& scan : scans_) {
        if (scan->IsComplete())
            continue;
        // The column must be reported before ClearRecords zeroes the sums and rewinds the index.
        // ProgramPoint then starts the next column, because Poll leaves nothing running when it
        // returns true.
        if (scan->Poll()) {
            ReportValues(*scan);
            if (!scan->IsComplete()) {
                scan->ClearRecords();
                scan->ProgramPoint();
            }
        }
    }
    return VelResStd();
}

// Halts the measurements before destroying the scans and, unlike Stop, reports nothing.
void EyeScan::StopAll()
{
    for (auto& scan : scans_)
        scan->RequestStop();
    scans_.clear();
}

void EyeScan::Clear()
{
    scans_.clear();
}

void EyeScan::ReportValues(const ChannelEyeScan& scan)
{
    if (!sender_)
        return;
    // Shifts centred positions to a grid counted from the top left. With step 8, b is 4 and c is
    // 15, so x from -4 to 4 becomes 0 to 8 and y from 15 down to -15 becomes 0 to 30.
    const int32_t b = (scan.XSteps() - 1) / 2;
    const int32_t c = (scan.YSteps() - 1) / 2;
    const std::size_t count = scan.IsStopped() ? 1 : scan.Index();
    KComMsg_EyeScanValue msg;
    auto send = [&]() {
        sender_->SendAction(msg);
        msg = KComMsg_EyeScanValue();
    };
    for (std::size_t i = 0; i < count && i < scan.Records().size(); ++i) {
        const ChannelEyeScan::Record& record = scan.Records()[i];
        auto point = std::make_unique<EyeScanPoint>();
        point->setChId(scan.Channel().GetCode());
        point->setXPos(b + record.x);
        point->setYPos(c - record.y);
        point->setValue(static_cast<int64_t>(record.value));
        // The point measured last is the top row of the rightmost column, since x ends at +xMax
        // and y at +yMax; with step 8 that is position (8, 0).
        point->setLast(scan.IsStopped() || (point->getXPos() == scan.XSteps() - 1 && point->getYPos() == 0));
        // Every message starts out fresh after a send, so the link id is set again with its first
        // value.
        if (msg.Payload().getValues().Size() == 0)
            msg.Payload().setUuid(static_cast<int32_t>(linkId_));
        msg.Payload().AddValue(std::move(point));
        if (msg.Payload().getValues().Size() == kValuesPerMessage)
            send();
    }
    // Sends the remainder; a count that filled the last message exactly leaves nothing here.
    if (msg.Payload().getValues().Size() > 0)
        send();
}
