/*
 * Replaces the hardware FIFO with a callback for sending and a bounded queue for receiving.
 * Deliver decodes a packet before it takes the lock, then waits for room and queues the message;
 * Receive copies out the oldest one and signals the freed place. The mutex covers the receive
 * side, while the send callback runs outside it.
 */
#include "probesw/core/IpMboxDrvSw.h"

#include "probesw/core/ProbeStatus.h"

#include <cstdio>

IpMboxDrvSw::IpMboxDrvSw(EmbSwDelay* delay, std::size_t capacity)
    : IpMboxDrv(delay), capacity_(capacity == 0 ? 1 : capacity)
{
}

bool IpMboxDrvSw::RxAvailable()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty();
}

uint32_t IpMboxDrvSw::Send(MboxMsg& msg)
{
    auto* ip = dynamic_cast<IpMboxMsg*>(&msg);
    if (!send_ || !ip)
        return ProbeStatus::TransferFailed;
    // The counter must still hold this request's number while the callback runs, so it advances
    // only afterwards. A callback result of -1 becomes 0xFFFFFFFF.
    const uint32_t status = static_cast<uint32_t>(send_(sendContext_, *ip));
    // As on the FIFO path: the counter names each request, so that a reply
    // can be told from a late one to an earlier request.
    if (status == ProbeStatus::Ok)
        ++sendCounter_;
    return status;
}

uint32_t IpMboxDrvSw::Receive(MboxMsg& msg)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.empty())
            return ProbeStatus::PlatformMboxEmptyRead;
        if (auto* ip = dynamic_cast<IpMboxMsg*>(&msg))
            *ip = queue_.front();
        else
            static_cast<MboxMsg&>(msg) = queue_.front();
        queue_.pop_front();
    }
    // Notified after the lock is released, so a waiting Deliver can take the mutex as soon as it
    // wakes.
    spaceFreed_.notify_one();
    return ProbeStatus::Ok;
}

void IpMboxDrvSw::SetSendCallback(IpMboxSendCallback callback, void* context)
{
    send_ = callback;
    sendContext_ = context;
}

uint32_t IpMboxDrvSw::Deliver(const uint32_t* words, std::size_t wordCount)
{
    IpMboxMsg msg;
    uint32_t status = ProbeStatus::PlatformMboxCorrupted;
    if (words && wordCount > 0) {
        uint16_t length = 0;
        status = DecodeHeader(words[0], msg, length);
        if (status == ProbeStatus::Ok) {
            // A length of 5 bytes needs two words after the header; with only one, 4 < 5 and the
            // packet counts as corrupted.
            if ((wordCount - 1) * 4 < length) {
                status = ProbeStatus::PlatformMboxCorrupted;
            } else {
                msg.ResizePayload(length);
                UnpackWords(words + 1, wordCount - 1, msg.Payload().data(), length);
            }
        }
    }

    std::unique_lock<std::mutex> lock(mutex_);
    // The wait gives up the mutex while it sleeps, which lets Receive make room, and checks the
    // queue size again under the lock.
    if (!spaceFreed_.wait_for(lock, deliverTimeout_, [this] { return queue_.size() < capacity_; })) {
        ++dropped_;
        std::printf("IpMboxDrvSw: receive queue full, IP message dropped (%zu dropped)\n", dropped_);
        return ProbeStatus::IpAccessRxOverflow;
    }
    queue_.push_back(std::move(msg));
    return status;
}

void IpMboxDrvSw::setDeliverTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(mutex_);
    deliverTimeout_ = timeout;
}

std::size_t IpMboxDrvSw::DroppedCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}
