/*
 * Runs queued register commands in arrival order and answers reads through the message encoder.
 * Push takes ownership of a command, and Run tells by its dynamic type whether the register block
 * or the IP access object carries it out. Successful type 0 commands send their values back at
 * once, while messages collect in the result that Run returns. A critical failure ends the run and
 * empties the queue.
 */
#include "probesw/core/RegAccessQueue.h"

#include "kcom/KComMessages.h"
#include "probesw/core/IpHwAccess.h"
#include "probesw/core/IpRegAccess.h"
#include "probesw/core/ProbeRegAccess.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgEncoder.h"

#include <cstdio>

namespace {

void AddProbeFailure(const ProbeRegAccess& access, VelResStd& result)
{
    char text[96];
    // The longest text, with 32-bit numbers at full width, is 80 characters, so it fits the buffer
    // with its terminator.
    std::snprintf(text, sizeof text, "%s bank[%u].unit[%u].register[0x%04x] failed !",
                  access.getType() == 1 ? "Write access to" : "Read access from", unsigned(access.getBank()),
                  unsigned(access.getUnitIndex()), unsigned(access.getAddress()));
    result.AddMsg(ProbeStatus::PlatformMmrAccessFailed, "RegBlock::Execute", StatusSeverity::Critical);
    result.AddText(text, StatusSeverity::Critical);
}

template <class Payload> void CopyEntries(const RegAccess& access, Payload& payload)
{
    // The values are whole registers as read, so each goes out with a full mask, whatever mask the
    // command held.
    for (uint32_t i = 0; i < access.EntryCount(); ++i)
        payload.AddData(access.GetValue(i), 0xFFFFFFFF);
}

} // namespace

RegAccessQueue::RegAccessQueue(RegBlock& regs, IpHwAccess& ipAccess, HostTxQueue& txQueue)
    : regs_(regs), ipAccess_(ipAccess), encoder_(&StatusMsgEncoder::AppendToQueue, &txQueue)
{
}

void RegAccessQueue::Push(std::unique_ptr<RegAccess> access)
{
    // Null is dropped here, so Run can dereference each command it takes.
    if (access)
        queue_.push_back(std::move(access));
}

VelResStd RegAccessQueue::Run()
{
    VelResStd result;
    while (!queue_.empty()) {
        // Moving the command out first keeps it alive after pop_front until this pass ends.
        std::unique_ptr<RegAccess> access = std::move(queue_.front());
        queue_.pop_front();
        if (auto* probe = dynamic_cast<ProbeRegAccess*>(access.get())) {
            // Execute leaves the window on the access's area; the commands
            // after this one expect the area the main loop selected.
            const uint32_t base = regs_.getBase();
            const int status = regs_.Execute(*probe);
            regs_.setBase(base);
            if (status != 0) {
                // The values of a failed read are not the registers': no reply carries them,
                // and the failure goes back with the command, like a failed IP access.
                AddProbeFailure(*probe, result);
                // With a read, a failing write and another read queued, the first reply has
                // already gone out and the last read never runs.
                queue_.clear();
                return result;
            }
            if (probe->getType() == 0)
                SendProbeReply(*probe);
        } else if (auto* ip = dynamic_cast<IpRegAccess*>(access.get())) {
            result.Append(ipAccess_.Run(*ip));
            // Messages below critical stay in the result and the loop goes on.
            if (result.HasCritical()) {
                queue_.clear();
                return result;
            }
            if (ip->getType() == 0)
                SendIpReply(*ip);
        }
    }
    return result;
}

void RegAccessQueue::SendProbeReply(const ProbeRegAccess& access)
{
    KComMsg_ProbeRegisterAccess msg;
    msg.setSequenceNr(static_cast<uint32_t>(access.getSeqNr()));
    ::ProbeRegisterAccess& payload = msg.Payload();
    payload.setBank(access.getBank());
    payload.setIndex(access.getUnitIndex());
    payload.setAddr(static_cast<int32_t>(access.getAddress()));
    CopyEntries(access, payload);
    encoder_.Encode(msg);
}

void RegAccessQueue::SendIpReply(const IpRegAccess& access)
{
    KComMsg_IpRegisterAccess msg;
    msg.setSequenceNr(static_cast<uint32_t>(access.getSeqNr()));
    ::IpRegisterAccess& payload = msg.Payload();
    payload.setLink(static_cast<int32_t>(access.getLinkUuid()));
    payload.setAddr(static_cast<int32_t>(access.getAddress()));
    payload.setType(0);
    // Any nonzero mode is reported as 1.
    payload.setMode(access.getMode() != 0 ? 1 : 0);
    CopyEntries(access, payload);
    encoder_.Encode(msg);
}
