#pragma once

#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/VelResStd.h"

#include <atomic>
#include <cstdint>
#include <functional>

class KComActionDecoder;
class MboxDrv;

// The host mailbox's end in the main loop: KCom command frames (type 11) go
// to the command decoder, and the host TX queue's messages (type 12) go into
// the mailbox while it can take them. Used on the probe-software thread only.
class HostMboxRx
{
public:
    // Cycles in a row that found the mailbox full before the endpoint waits
    // for the host's reader.
    static constexpr uint16_t kMaxMisses = 1000;
    // Each wait for the reader lasts at most this long before the running
    // flag is looked at again.
    static constexpr uint32_t kReaderWaitMs = 100;

    HostMboxRx(KComActionDecoder& decoder, MboxDrv& host);

    // Shown a code while the endpoint waits for the host's reader, and 0 when
    // the wait ends.
    void SetErrorIndicator(std::function<void(uint32_t)> indicator) { indicator_ = std::move(indicator); }
    // The wait for the host's reader ends when this flag is 0.
    void SetRunningFlag(const std::atomic<uint8_t>* running) { running_ = running; }

    // Handles and deletes every message of the list, front first.
    VelResStd HandleRx(HostRxList& list);
    // Sends from the front of the queue while the mailbox takes messages.
    VelResStd SendTx(HostTxQueue& queue);

    uint16_t Misses() const { return misses_; }

private:
    KComActionDecoder& decoder_;
    MboxDrv& host_;
    uint16_t misses_ = 0;
    std::function<void(uint32_t)> indicator_;
    const std::atomic<uint8_t>* running_ = nullptr;
};
