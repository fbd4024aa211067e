/*
 * Runs one probe's software on the calling thread, from start-up checks to stop. Both self-tests
 * must pass before the objects are built, and each object is created after those it refers to. A
 * cycle then moves data in a fixed order: mailbox intake, decoding of IP messages into events,
 * host commands, TX queue, links and captures, platform flags, TX queue again. The event queue of
 * the platform's event handler joins these steps, and collector gathers the status messages they
 * return. A cycle ends with the idle back-off, which may sleep.
 */
#include "probesw/core/EmbSwMain.h"

#include "kcom/KComCmdDecoder.h"
#include "probesw/core/CmdHandler.h"
#include "probesw/core/HostMboxDrv.h"
#include "probesw/core/HostMboxRx.h"
#include "probesw/core/IdleBackoff.h"
#include "probesw/core/IpHwAccess.h"
#include "probesw/core/IpMboxDecoder.h"
#include "probesw/core/IpMboxDrv.h"
#include "probesw/core/Platform.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegAccessQueue.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/links/LinkManager.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Messages taken from one mailbox in one cycle, so that a sender that never
// pauses cannot hold the loop in its intake.
constexpr int kMaxIntakePerCycle = 64;

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

template <class Msg, class List> bool Intake(MboxDrv& driver, List& list)
{
    // A message whose Receive fails is dropped but still counts as traffic and towards the limit.
    // With 100 messages waiting, 64 are taken now and the other 36 are left for the next cycle.
    bool traffic = false;
    for (int i = 0; i < kMaxIntakePerCycle && driver.RxAvailable(); ++i) {
        traffic = true;
        auto msg = std::make_unique<Msg>();
        if (driver.Receive(*msg) == ProbeStatus::Ok)
            list.push_back(std::move(msg));
    }
    return traffic;
}

} // namespace

uint32_t EmbSwMain(HostTxQueue& txQueue, RegBlock& regs, HostMboxDrv& hostMbox, IpMboxDrv& ipMbox,
                   IpRegBlock& drp, std::atomic<uint8_t>& started, std::atomic<uint8_t>& running,
                   const EmbSwHooks& hooks)
{
    const std::function<uint64_t()> clock =
        hooks.clockMs ? hooks.clockMs : std::function<uint64_t()>(SteadyMs);

    regs.SelectArea(RegBlock::kPlatformArea, 0);
    const uint32_t selfTest = regs.SelfTest();
    if (selfTest != ProbeStatus::Ok) {
        // Set on failure too, so a caller waiting for started does not wait for ever. running is
        // left untouched.
        started = 1;
        return selfTest;
    }
    const bool allowNoUnit = (regs.Read(0xFC) & 0x8000) != 0;
    regs.Write(7, 0xFFFF, 0xFFFF);

    HostRxList hostRx;
    // Fetched with the queue before Platform is built, because event handlers call Instance()
    // without one in their constructor.
    StatusMsgSender* sender = StatusMsgSender::Instance(&txQueue);
    const std::function<void(uint32_t)> sleep =
        hooks.sleepMs ? hooks.sleepMs : [sender](uint32_t ms) { sender->Delay().SleepMs(ms); };

    hostMbox.SetRegs(&regs);
    const uint32_t mboxTest = hostMbox.SelfTest();
    if (mboxTest != ProbeStatus::Ok) {
        started = 1;
        return mboxTest;
    }
    hostMbox.Init();

    IpRxList ipRx;
    auto platform = std::make_unique<Platform>(regs, drp);
    platform->SetMailbox(&hostMbox, 0);
    platform->SetMailbox(&ipMbox, 1);
    platform->SetAllowNoUnit(allowNoUnit);
    // PostInit depends on a successful Init, but the loop is entered either way.
    if (platform->Init() == 0)
        platform->PostInit();

    IpHwAccess ipAccess(ipMbox);
    ipAccess.SetRxList(&ipRx);

    LinkManager links(*platform, regs, drp, ipAccess);
    IpMboxDecoder ipDecoder;
    ipDecoder.SetLinkManager(&links);
    PlatformEventHandler& platformEvents = platform->getPlatformEvents();
    platformEvents.SetLinkManager(&links);

    RegAccessQueue regQueue(regs, ipAccess, txQueue);
    CmdHandler handler(regQueue, links, *platform);
    KComCmdDecoder cmdDecoder(handler, *sender);
    HostMboxRx hostEnd(cmdDecoder, hostMbox);
    hostEnd.SetRunningFlag(&running);
    VelResMsg collector(0, 0);
    EventQueue& events = platformEvents.Queue();

    // This order lets a thread that sees started at 1 tell from running whether start-up
    // succeeded.
    running = 1;
    started = 1;
    if (hooks.running)
        hooks.running();
    IdleBackoff backoff(clock());

    // Messages that are not critical wait in collector until a critical one joins them or the loop
    // ends.
    auto sendIfCritical = [&]() {
        if (collector.HasCritical())
            sender->SendMsgs(collector);
    };
    auto sendTx = [&]() {
        collector.Append(hostEnd.SendTx(txQueue));
        sendIfCritical();
    };

    while (running.load() == 1) {
        // Declared outside the try block so that the back-off still sees traffic noted before an
        // exception.
        bool traffic = false;
        try {
            traffic |= Intake<HostMboxMsg>(hostMbox, hostRx);
            traffic |= Intake<IpMboxMsg>(ipMbox, ipRx);
            if (!ipRx.empty())
                events.MoveFrom(ipDecoder.Decode(ipRx));
            if (!hostRx.empty()) {
                traffic = true;
                collector.Append(hostEnd.HandleRx(hostRx));
                sendIfCritical();
            }
            if (!txQueue.empty()) {
                traffic = true;
                sendTx();
            }
            links.RunLinks(events);
            collector.Append(links.RunCaptures(events));
            collector.Append(links.RunEyeScans());
            // The links and captures have had their turn with these events. Anything the
            // platform's Run pushes later in the cycle stays queued for the links of the next one.
            events.Clear();

            platform->StepPostInit();
            // Poll reads the flags of the selected area, and the steps before it may have selected
            // another.
            regs.SelectArea(RegBlock::kPlatformArea, 0);
            uint16_t errors = 0;
            uint16_t warnings = 0;
            if (platformEvents.Poll(errors, warnings))
                platformEvents.Run(errors, warnings);

            // Sends what was queued since the first send without waiting for the next cycle.
            if (!txQueue.empty())
                sendTx();
        } catch (const std::exception& e) {
            // A fault of the probe software must not end the server: the
            // cycle is reported and the loop goes on.
            std::printf("EmbSwMain: cycle aborted: %s\n", e.what());
            // Without this, the message or event that caused the exception would be processed
            // again in the next cycle.
            hostRx.clear();
            ipRx.clear();
            events.Clear();
            collector.AddMsg(ProbeStatus::UnexpectedError, e.what(), StatusSeverity::Critical);
            sendIfCritical();
        }
        const uint16_t ms = backoff.EndCycle(traffic, clock());
        if (ms != 0)
            sleep(ms);
    }
    collector.ClearMsgs();
    return ProbeStatus::Ok;
}
