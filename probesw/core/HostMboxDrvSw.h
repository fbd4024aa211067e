#pragma once

#include "probesw/core/HostMboxDrv.h"
#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/Semaphore.h"

#include <atomic>
#include <chrono>

// The in-process host mailbox: one one-message channel in each direction,
// each a slot with a free and a full semaphore. A slot is written only by the
// holder of its free semaphore and read only by the holder of its full one,
// so no further lock is needed. A message passed in is copied.
//
// Probe side (the probe-software thread): TxReady, RxAvailable, WaitTxReady,
// WaitRxAvailable, Send, Receive.
// Host side: HostSend (command senders, serialised by the KCom command lock),
// HostReceive and WakeHostReceiver (the KCom reader thread).
class HostMboxDrvSw : public HostMboxDrv
{
public:
    explicit HostMboxDrvSw(EmbSwDelay* delay = nullptr) : HostMboxDrv(delay) {}

    bool TxReady() override { return toHost_.free.Available() > 0; }
    bool RxAvailable() override { return toProbe_.full.Available() > 0; }
    // Sleeps on the to-host slot until the host has taken its message.
    bool WaitTxReady(uint32_t timeoutMs) override;
    // Sleeps on the to-probe slot until a command is there; the command stays for Receive.
    bool WaitRxAvailable(uint32_t timeoutMs);
    // Blocks until the host has taken the previous message.
    uint32_t Send(MboxMsg& msg) override;
    // Blocks until a command is there.
    uint32_t Receive(MboxMsg& msg) override;
    uint32_t SelfTest() override { return 0; }

    // Blocks until the probe software has taken the previous command.
    uint32_t HostSend(const MboxMsg& msg);
    // The same, waiting at most the time-out: PlatformMboxWriteFailed when the
    // probe software did not take the previous command in time (nothing is
    // sent then).
    uint32_t HostSend(const MboxMsg& msg, std::chrono::milliseconds timeout);
    uint32_t HostReceive(MboxMsg& msg);
    // Lets a reader blocked in HostReceive return (with a copy of whatever the
    // slot holds) so that it can see its stop request.
    void WakeHostReceiver();

private:
    struct Channel
    {
        HostMboxMsg slot;
        Semaphore free{1};
        Semaphore full{0};
    };

    static void Put(Channel& channel, const MboxMsg& msg);
    static void Take(Channel& channel, MboxMsg& msg);

    Channel toProbe_;
    Channel toHost_;
    // Wake-ups not yet consumed by HostReceive. A woken receive does not free
    // the slot, so a wake-up never lets the probe side overwrite a message.
    std::atomic<int> pendingWakes_{0};
};
