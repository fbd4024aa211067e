#pragma once

#include "platform/probe/SimIpMailbox.h"
#include "platform/xdma/SimBoard.h"
#include "probesw/core/HostMboxDrvSw.h"
#include "probesw/core/HostTxQueue.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/RegBlock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The board's embedded software as the board runs it: the probe software (EmbSwMain) on a
// thread of its own ("SimBoardCpu"), its registers and DRP port wired to the board's FPGA
// model, its IP mailbox to the target IP of the board's FPGA model. A command frame from the host enters the
// software's host mailbox as a message of type 11; a second thread ("SimBoardHost") takes
// every message the software sends to the host and puts its KCom frame into the board's
// card-to-host stream.
//
// The software starts when the object is made, as a board's does at power-on; the destructor
// stops it (clears its running flag once its start-up has ended) and joins both threads, each
// wait bounded.
class SimBoardFirmware : public SimBoardSoftware
{
public:
    static constexpr std::chrono::milliseconds kWait{5000};

    explicit SimBoardFirmware(SimBoard& board);
    ~SimBoardFirmware() override;
    SimBoardFirmware(const SimBoardFirmware&) = delete;
    SimBoardFirmware& operator=(const SimBoardFirmware&) = delete;

    // Waits until the software runs; false when its start failed or took longer.
    bool WaitRunning(std::chrono::milliseconds timeout = kWait);
    SimIpMailbox& Ip() { return ip; }

    void Command(SimBoard& board, const uint8_t* frame, uint32_t length) override;

private:
    static int IpSend(void* context, const IpMboxMsg& msg);
    void ReadHost();
    void Notify();

    SimBoard& board;
    SimIpMailbox ip;
    HostTxQueue txQueue;
    std::unique_ptr<RegBlock> regs;
    std::unique_ptr<IpRegBlock> drp;
    std::unique_ptr<HostMboxDrvSw> host;
    std::unique_ptr<IpMboxDrvSw> ipMbox;

    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> running{0};
    std::atomic<bool> rose{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> stopReader{false};
    std::mutex stateMutex; // pairs with stateChanged; the flags themselves are atomic
    std::condition_variable stateChanged;
    std::thread engine; // "SimBoardCpu": EmbSwMain
    std::thread reader; // "SimBoardHost": the software's messages into the card-to-host stream
};
