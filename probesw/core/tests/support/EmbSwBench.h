#pragma once

#include "platform/probe/SimEventSources.h"
#include "platform/probe/SimIpMailbox.h"
#include "platform/probe/SimProbe.h"
#include "probesw/core/EmbSwMain.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/tests/support/ProbeCmdSender.h"
#include "probesw/core/tests/support/ProbeMsgLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// One probe's software run on its own thread against a simulated probe, the
// way the hardware link runs it: the TX queue, status-message sender,
// register window, DRP port and both in-process mailboxes, the probe
// software on "UsbEngineThread" and the host mailbox's reader on
// "KComThread", which decodes every message into Msgs(). Commands go into the
// host mailbox through Cmds() or Send. The IP mailbox's far side is Ip();
// its answers are delivered on the thread that sent the request.
//
// Every wait is bounded; Stop (also the destructor) clears the running flag
// once start-up has ended and joins both threads.
class EmbSwBench
{
public:
    static constexpr std::chrono::milliseconds kStartBudget{1000}; // the runner's
    static constexpr std::chrono::milliseconds kWait{5000};

    explicit EmbSwBench(const SimScenario& scenario = SimScenario::Default());
    ~EmbSwBench();
    EmbSwBench(const EmbSwBench&) = delete;
    EmbSwBench& operator=(const EmbSwBench&) = delete;

    SimProbe& Probe() { return probe_; }
    SimIpMailbox& Ip() { return ip_; }
    SimEventSources& Events() { return events_; }
    ProbeMsgLog& Msgs() { return msgs_; }
    ProbeCmdSender& Cmds() { return cmds_; }

    // Before Start: where the main loop takes its idle clock and sleeps from.
    void SetHooks(const EmbSwHooks& hooks) { hooks_ = hooks; }

    // Starts the probe software; true when its running flag rose within the
    // budget (whether or not it is still 1).
    bool Start(std::chrono::milliseconds budget = kStartBudget);
    // Waits for the end of start-up, clears the running flag and joins;
    // EmbSwMain's status (nullopt when it was never started).
    std::optional<uint32_t> Stop();

    // What the hardware link's stop does to the flag, from any thread (the
    // loop's own included), without waiting.
    void ClearRunning() { running_ = 0; }

    uint8_t Started() const { return started_.load(); }
    uint8_t Running() const { return running_.load(); }
    // EmbSwMain's status once it has returned.
    std::optional<uint32_t> Result() const;
    bool WaitReturned(std::chrono::milliseconds timeout = kWait) const;

    // A host-mailbox message of any type, as the server's side sends one.
    bool SendMailbox(uint8_t type, const std::vector<uint8_t>& payload);
    template <class Cmd, class Fill> uint32_t Send(Fill&& fill) { return cmds_.Send<Cmd>(fill); }
    template <class Cmd> uint32_t Send() { return cmds_.Send<Cmd>(); }

    // Waits until every message the probe software produced for the commands
    // sent so far has arrived: a read of the FPGA revision goes in behind
    // them, and its reply comes out after theirs. One read of platform
    // register 0xFF is added to the probe's access log.
    bool Settle(std::chrono::milliseconds timeout = kWait);
    // Settles, then the messages with that sequence number.
    std::vector<ProbeMsg> Answer(uint32_t seqNr);

    // True when the host transport could not hand a command over in time.
    bool SendFailed() const { return sendFailed_.load(); }

private:
    static int IpSend(void* context, const IpMboxMsg& msg);
    void ReadHost();
    void Join();
    // Waits until the predicate holds; the engine thread notifies when it
    // runs and when it returns.
    template <class Pred> bool WaitEngine(std::chrono::milliseconds timeout, Pred pred) const
    {
        std::unique_lock<std::mutex> lock(engineMutex_);
        return engineChanged_.wait_for(lock, timeout, pred);
    }
    void NotifyEngine();

    SimProbe probe_;
    SimIpMailbox ip_;
    SimEventSources events_;
    ProbeMsgLog msgs_;
    ProbeCmdSender cmds_;

    HostTxQueue txQueue_;
    std::unique_ptr<RegBlock> regs_;
    std::unique_ptr<IpRegBlock> drp_;
    std::unique_ptr<HostMboxDrvSw> host_;
    std::unique_ptr<IpMboxDrvSw> ipMbox_;
    EmbSwHooks hooks_;

    std::atomic<uint8_t> started_{0};
    std::atomic<uint8_t> running_{0};
    std::atomic<bool> rose_{false}; // running became 1 (it may be 0 again by now)
    std::atomic<bool> returned_{false};
    std::atomic<uint32_t> result_{0};
    std::atomic<bool> stopReader_{false};
    std::atomic<bool> sendFailed_{false};
    mutable std::mutex engineMutex_; // pairs with engineChanged_; the flags themselves are atomic
    mutable std::condition_variable engineChanged_;
    std::thread engine_; // "UsbEngineThread": EmbSwMain
    std::thread reader_; // "KComThread": the host mailbox's messages into msgs_
};
