/*
 * Connects the main loop's message lists with the decoder and the mailbox. HandleRx empties its
 * list in one call, while SendTx stops as soon as the mailbox is full or a send fails and leaves
 * the rest for the next call. The miss count lives across SendTx calls and decides when a call
 * blocks for the host's reader instead of returning at once.
 */
#include "probesw/core/HostMboxRx.h"

#include "kcom/KComActionDecoder.h"
#include "probesw/core/HexText.h"
#include "probesw/core/MboxDrv.h"
#include "probesw/core/ProbeStatus.h"

HostMboxRx::HostMboxRx(KComActionDecoder& decoder, MboxDrv& host) : decoder_(decoder), host_(host) {}

VelResStd HostMboxRx::HandleRx(HostRxList& list)
{
    VelResStd result;
    while (!list.empty()) {
        std::unique_ptr<HostMboxMsg> msg = std::move(list.front());
        list.pop_front();
        if (!msg)
            continue;
        if (msg->getType() == MboxMsg::kTypeKComCmd)
            decoder_.Decode(msg->Payload().data(), msg->PayloadSize());
        else
            result.AddMsg(ProbeStatus::HmboxUnknownMsgType, "(type=" + HexText(msg->getType(), 4) + ")",
                          StatusSeverity::Critical);
    }
    return result;
}

VelResStd HostMboxRx::SendTx(HostTxQueue& queue)
{
    VelResStd result;
    bool ready = true;
    while (!queue.empty()) {
        if (!queue.front()) {
            // Nothing to send; left at the front it would hold the queue.
            queue.pop_front();
            continue;
        }
        ready = host_.TxReady();
        if (!ready)
            break;
        MboxMsg& msg = *queue.front();
        bool failed = false;
        if (msg.getType() == MboxMsg::kTypeKComMsg) {
            const uint32_t status = host_.Send(msg);
            if (status == ProbeStatus::Ok) {
                misses_ = 0;
            } else {
                result.AddMsg(status, "<CRITICAL>:: Overflow in mailbox to HOST !!!",
                              StatusSeverity::Critical);
                failed = true;
            }
        } else {
            result.AddMsg(ProbeStatus::HmboxUnknownMsgType,
                          "Discarding TX message to host due to incorrect type.", StatusSeverity::Critical);
        }
        // A message whose send failed is removed too, so it is reported once and not sent again.
        queue.pop_front();
        if (failed)
            break;
    }
    if (!ready) {
        // The first 1000 calls that find the mailbox full only count; the next one waits. A
        // successful send in between starts the count again.
        if (misses_ >= kMaxMisses) {
            if (indicator_)
                indicator_(ProbeStatus::HmboxSendRetriesExhausted);
            // Without a running flag this ends only when the mailbox is ready. The waiting
            // messages stay queued for the next call.
            while (!host_.WaitTxReady(kReaderWaitMs))
                if (running_ && running_->load() == 0)
                    break;
            if (indicator_)
                indicator_(0);
            misses_ = 0;
        } else {
            ++misses_;
        }
    }
    return result;
}
