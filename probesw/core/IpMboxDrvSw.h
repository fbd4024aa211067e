#pragma once

#include "probesw/core/IpMboxDrv.h"
#include "probesw/core/IpMboxMsg.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// Sends one IP-mailbox message over the link; returns 0 or -1.
using IpMboxSendCallback = int (*)(void* context, const IpMboxMsg& msg);

// The in-process IP mailbox. The link's reader thread delivers received
// packets into a bounded receive queue; the probe-software thread polls
// RxAvailable and takes them with Receive. Deliver never waits longer than
// its delivery time-out: when the queue stays full, the packet is dropped,
// counted, and Deliver returns IpAccessRxOverflow.
class IpMboxDrvSw : public IpMboxDrv
{
public:
    static constexpr std::size_t kDefaultCapacity = 16;
    static constexpr std::chrono::milliseconds kDefaultDeliverTimeout{100};

    explicit IpMboxDrvSw(EmbSwDelay* delay = nullptr, std::size_t capacity = kDefaultCapacity);

    bool RxAvailable() override;
    // The callback's status. A successful send advances the send counter,
    // which the callback finds in the header (EncodeHeader) of this message.
    uint32_t Send(MboxMsg& msg) override;
    // Takes the oldest received message; call only after RxAvailable.
    uint32_t Receive(MboxMsg& msg) override;
    uint32_t SelfTest() override { return 0; }

    void SetSendCallback(IpMboxSendCallback callback, void* context);

    // Link side: the words of one received packet, header word first. Returns
    // the decode status. A packet whose header or length does not decode is
    // still queued with its index and type and an empty payload, so that the
    // probe software sees and reports it.
    uint32_t Deliver(const uint32_t* words, std::size_t wordCount);

    void setDeliverTimeout(std::chrono::milliseconds timeout);
    std::size_t DroppedCount() const;

private:
    mutable std::mutex mutex_; // guards queue_, dropped_ and deliverTimeout_
    std::condition_variable spaceFreed_;
    std::deque<IpMboxMsg> queue_;
    std::size_t capacity_;
    std::size_t dropped_ = 0;
    std::chrono::milliseconds deliverTimeout_ = kDefaultDeliverTimeout;
    IpMboxSendCallback send_ = nullptr;
    void* sendContext_ = nullptr;
};
