/*
 * Runs the probe software's main loop on one thread and drains its outgoing host messages on a
 * second, so a simulated board answers as its own processor would. A command frame enters through
 * Command as a mailbox message, and the loop's answers come back through ReadHost into the board's
 * stream. Packets for the capture IP leave through IpSend, and the sink set in the constructor
 * brings the answers back to the driver. Start and end are reported by atomic flags plus Notify,
 * on which WaitRunning and the destructor wait.
 */
#include "platform/xdma/SimBoardFirmware.h"

#include "probesw/core/EmbSwMain.h"
#include "probesw/core/HostMboxMsg.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/StatusMsgSender.h"

#include <cstdio>

#include <pthread.h>

SimBoardFirmware::SimBoardFirmware(SimBoard& board) : board(board)
{
    // The software's sender first, then the drivers, which take its delay service.
    StatusMsgSender::Instance(&txQueue);
    regs = std::make_unique<RegBlock>();
    drp = std::make_unique<IpRegBlock>();
    host = std::make_unique<HostMboxDrvSw>();
    ipMbox = std::make_unique<IpMboxDrvSw>();
    SimProbe& probe = board.Probe();
    regs->SetWriteCallback(&SimProbe::RegWrite, &probe);
    regs->SetReadCallback(&SimProbe::RegRead, &probe);
    drp->SetWriteCallback(&SimProbe::DrpWrite, &probe);
    drp->SetReadCallback(&SimProbe::DrpRead, &probe);
    ipMbox->SetSendCallback(&SimBoardFirmware::IpSend, this);
    ip.SetSink([this](const SimIpMailbox::Words& packet) { ipMbox->Deliver(packet.data(), packet.size()); });
    // The target design's capture IP behind the board's links, as on a USB probe: without it
    // the mailbox's plain store answers, and no capture unit's sampling clock ever toggles.
    ip.SetTarget([&probe](const SimTargetIp::Request& request) { return probe.TargetIpAccess(request); });

    // Started before the software, so that messages sent during its start-up already have a taker.
    reader = std::thread([this] {
        pthread_setname_np(pthread_self(), "SimBoardHost");
        ReadHost();
    });
    EmbSwHooks hooks;
    hooks.running = [this] {
        rose = true;
        Notify();
    };
    engine = std::thread([this, hooks] {
        pthread_setname_np(pthread_self(), "SimBoardCpu");
        // returned is set once this call comes back, so a start that fails also ends the waits on
        // stateChanged early instead of using up their timeouts.
        EmbSwMain(txQueue, *regs, *host, *ipMbox, *drp, started, running, hooks);
        returned = true;
        Notify();
    });
}

SimBoardFirmware::~SimBoardFirmware()
{
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        stateChanged.wait_for(lock, kWait, [this] { return started.load() == 1 || returned.load(); });
    }
    running = 0;
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        if (!stateChanged.wait_for(lock, kWait, [this] { return returned.load(); }))
            std::fprintf(stderr, "SimBoardFirmware: the software of channel %d does not stop\n",
                         board.getChannel());
    }
    // Its objects are this one's, so the loop must have ended before they go.
    engine.join();
    // The flag goes first: the wake-up makes a blocked HostReceive return, and the reader must
    // then find it set or it would block again.
    stopReader = true;
    host->WakeHostReceiver();
    reader.join();
    // The sink uses ipMbox, so it is taken off before that driver is destroyed.
    ip.SetSink(nullptr);
    ipMbox.reset();
    host.reset();
    StatusMsgSender::Release(&txQueue);
}

bool SimBoardFirmware::WaitRunning(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    stateChanged.wait_for(lock, timeout, [this] { return rose.load() || returned.load(); });
    // rose is never cleared, so returned is tested too: software that started and has already
    // ended gives false.
    return rose.load() && !returned.load();
}

void SimBoardFirmware::Notify()
{
    {
        // The flags change without the mutex. Taking it once here means a waiter that has just
        // found its condition false is already asleep when the notification comes; otherwise it
        // could miss it.
        std::lock_guard<std::mutex> lock(stateMutex);
    }
    stateChanged.notify_all();
}

void SimBoardFirmware::Command(SimBoard&, const uint8_t* frame, uint32_t length)
{
    HostMboxMsg msg;
    msg.setIndex(0);
    msg.setType(MboxMsg::kTypeKComCmd);
    msg.SetPayload(frame, length);
    host->HostSend(msg, kWait);
}

int SimBoardFirmware::IpSend(void* context, const IpMboxMsg& msg)
{
    auto* self = static_cast<SimBoardFirmware*>(context);
    // The packet as the board's FPGA carries it: the driver's header word, then the payload.
    std::vector<uint32_t> words{self->ipMbox->EncodeHeader(msg, msg.PayloadSize())};
    std::vector<uint32_t> payload;
    MboxDrv::PackWords(msg.Payload().data(), msg.PayloadSize(), payload);
    words.insert(words.end(), payload.begin(), payload.end());
    self->ip.Receive(words.data(), words.size());
    return 0;
}

void SimBoardFirmware::ReadHost()
{
    HostMboxMsg msg;
    while (!stopReader.load()) {
        host->HostReceive(msg);
        // The receive may have ended through the destructor's wake-up and not with a message, and
        // msg is reused between rounds, so its content must not be forwarded then.
        if (stopReader.load())
            break;
        if (msg.PayloadSize() > 0)
            board.SendMsgFrame(msg.Payload().data(), uint32_t(msg.PayloadSize()));
    }
}
