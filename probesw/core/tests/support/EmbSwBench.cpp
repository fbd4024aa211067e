/*
 * Connects the simulated probe to the probe software's drivers and runs EmbSwMain against them on
 * its own thread. Commands enter through SendMailbox into the host mailbox; a second thread
 * receives the replies and feeds them to msgs_, where Settle and Answer wait for them. Progress is
 * passed between threads by atomic flags, with a condition variable that wakes whoever waits for
 * start-up or return. Shutdown runs in a fixed order: the engine ends, the reader is woken and
 * joined, and only then are the drivers and the sender taken down.
 */
#include "probesw/core/tests/support/EmbSwBench.h"

#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/StatusMsgSender.h"

#include <pthread.h>

namespace {

void NameThisThread(const char* name)
{
    // Linux allows 15 characters plus the terminator and rejects longer names. "UsbEngineThread"
    // uses all 15.
    pthread_setname_np(pthread_self(), name);
}

} // namespace

EmbSwBench::EmbSwBench(const SimScenario& scenario)
    : probe_(scenario), events_(probe_), cmds_([this](const uint8_t* frame, uint32_t length) {
          // Runs when a command is sent, by which time the constructor's body has created host_.
          SendMailbox(MboxMsg::kTypeKComCmd, std::vector<uint8_t>(frame, frame + length));
      })
{
    // As the hardware link does: the probe's sender first, then the drivers,
    // which take its delay service.
    StatusMsgSender::Instance(&txQueue_);
    regs_ = std::make_unique<RegBlock>();
    drp_ = std::make_unique<IpRegBlock>();
    host_ = std::make_unique<HostMboxDrvSw>();
    ipMbox_ = std::make_unique<IpMboxDrvSw>();

    // The callbacks hold a plain pointer to probe_. It is declared before the driver members and
    // therefore destroyed after them.
    regs_->SetWriteCallback(&SimProbe::RegWrite, &probe_);
    regs_->SetReadCallback(&SimProbe::RegRead, &probe_);
    drp_->SetWriteCallback(&SimProbe::DrpWrite, &probe_);
    drp_->SetReadCallback(&SimProbe::DrpRead, &probe_);
    ipMbox_->SetSendCallback(&EmbSwBench::IpSend, this);
    ip_.SetSink(
        [this](const SimIpMailbox::Words& packet) { ipMbox_->Deliver(packet.data(), packet.size()); });
    ip_.SetTarget([this](const SimTargetIp::Request& request) { return probe_.TargetIpAccess(request); });
}

EmbSwBench::~EmbSwBench()
{
    Stop();
    Join();
    // Both threads have ended, so nothing is using these callbacks. They are cleared before
    // ipMbox_ goes because the sink would call into it, and the drivers go before the sender whose
    // delay service they took.
    ip_.SetSink(nullptr);
    ip_.SetTarget(nullptr);
    ipMbox_.reset();
    host_.reset();
    StatusMsgSender::Release(&txQueue_);
}

bool EmbSwBench::SendMailbox(uint8_t type, const std::vector<uint8_t>& payload)
{
    HostMboxMsg msg;
    msg.setIndex(0);
    msg.setType(type);
    msg.SetPayload(payload.data(), payload.size());
    if (host_->HostSend(msg, kWait) == ProbeStatus::Ok)
        return true;
    // Stays set once a send has failed. Commands sent through cmds_ discard the return value, so
    // this flag is how a test learns of it.
    sendFailed_ = true;
    return false;
}

int EmbSwBench::IpSend(void* context, const IpMboxMsg& msg)
{
    auto* self = static_cast<EmbSwBench*>(context);
    // The packet as the link carries it: the driver's header word, then the
    // payload's words.
    std::vector<uint32_t> words{self->ipMbox_->EncodeHeader(msg, msg.PayloadSize())};
    std::vector<uint32_t> payload;
    MboxDrv::PackWords(msg.Payload().data(), msg.PayloadSize(), payload);
    words.insert(words.end(), payload.begin(), payload.end());
    self->ip_.Receive(words.data(), words.size());
    return 0;
}

bool EmbSwBench::Start(std::chrono::milliseconds budget)
{
    if (engine_.joinable())
        return rose_.load();
    // The reader starts first so that messages sent during start-up already have a receiver.
    reader_ = std::thread([this] {
        NameThisThread("KComThread");
        ReadHost();
    });
    // Works on a copy, so hooks_ keeps what the caller set, except that the bench puts its own
    // running hook in place here. The engine thread then holds another copy, since this one ends
    // with Start.
    EmbSwHooks hooks = hooks_;
    hooks.running = [this] {
        rose_ = true;
        NotifyEngine();
    };
    engine_ = std::thread([this, hooks] {
        NameThisThread("UsbEngineThread");
        result_ = EmbSwMain(txQueue_, *regs_, *host_, *ipMbox_, *drp_, started_, running_, hooks);
        // Set after result_, so a thread that sees returned_ true also reads the final status and
        // not the initial 0.
        returned_ = true;
        NotifyEngine();
    });
    // Waiting for the return as well means a start-up that gives up early doesn't use the whole
    // budget.
    WaitEngine(budget, [this] { return rose_.load() || returned_.load(); });
    return rose_.load();
}

void EmbSwBench::NotifyEngine()
{
    {
        // The flags change outside this mutex. Taking it briefly makes sure a waiter that has just
        // found its predicate false is already asleep when the notification comes; otherwise it
        // could miss it and wait until the timeout.
        std::lock_guard<std::mutex> lock(engineMutex_);
    }
    engineChanged_.notify_all();
}

void EmbSwBench::ReadHost()
{
    HostMboxMsg msg;
    while (!stopReader_.load()) {
        host_->HostReceive(msg);
        // Checked again because the wake-up at shutdown ends the receive without a new message.
        if (stopReader_.load())
            break;
        if (msg.PayloadSize() > 0)
            msgs_.Feed(msg.Payload().data(), msg.PayloadSize());
    }
}

std::optional<uint32_t> EmbSwBench::Stop()
{
    // After the first Stop the thread is joined, so a later call ends here too; Result still gives
    // the status.
    if (!engine_.joinable())
        return std::nullopt;
    // A stop before start-up has ended would be overwritten by it; start-up
    // ends by itself (its waits are bounded).
    while (!WaitEngine(kWait, [this] { return started_.load() == 1 || returned_.load(); })) {
    }
    running_ = 0;
    Join();
    return Result();
}

void EmbSwBench::Join()
{
    // The loop ends after the cycle in progress once running is 0; its waits
    // are bounded, so this join is too.
    running_ = 0;
    if (engine_.joinable())
        engine_.join();
    if (reader_.joinable()) {
        // Must be set before the wake-up, or the reader would find it false and go back to
        // waiting.
        stopReader_ = true;
        host_->WakeHostReceiver();
        reader_.join();
    }
}

std::optional<uint32_t> EmbSwBench::Result() const
{
    if (!returned_.load())
        return std::nullopt;
    return result_.load();
}

bool EmbSwBench::WaitReturned(std::chrono::milliseconds timeout) const
{
    return WaitEngine(timeout, [this] { return returned_.load(); });
}

bool EmbSwBench::Settle(std::chrono::milliseconds timeout)
{
    const uint32_t fence = cmds_.Send<KComCmd_ProbeRegisterAccess>([](ProbeRegisterAccess& p) {
        p.setBank(0);
        p.setAddr(0xFF);
        p.ResizeData(1);
    });
    return msgs_.WaitFor("ProbeRegisterAccess", fence, timeout).has_value();
}

std::vector<ProbeMsg> EmbSwBench::Answer(uint32_t seqNr)
{
    // A timeout is not reported: the messages that have arrived by then are returned.
    Settle();
    return msgs_.WithSeqNr(seqNr);
}
