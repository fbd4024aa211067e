#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "probesw/core/EmbSwMain.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class HostMboxDrvSw;
class QThread;

// The probe software's run on "UsbEngineThread": EmbSwMain on the USB link's register
// windows and mailboxes, to its end. The host mailbox is the in-process one: the loop's idle
// sleep waits on it, so that a command ends the sleep at once instead of waiting up to 100 ms
// for the next cycle.
class EmbSwIntfWorker : public QObject
{
    Q_OBJECT
public:
    using MainFunction =
        std::function<uint32_t(HostTxQueue&, RegBlock&, HostMboxDrv&, IpMboxDrv&, IpRegBlock&,
                               std::atomic<uint8_t>&, std::atomic<uint8_t>&, const EmbSwHooks&)>;

    // Nothing passed in is owned.
    EmbSwIntfWorker(MainFunction software, HostTxQueue* txQueue, RegBlock* regs, HostMboxDrvSw* hostMbox,
                    IpMboxDrv* ipMbox, IpRegBlock* ipRegs);

    // The probe software's flags: its start-up is over, and its loop runs (clearing it ends
    // the loop after the cycle in progress).
    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> running{0};

    // True once the software has said that its loop runs.
    bool WaitRunning(std::chrono::milliseconds timeout);
    // True once its start-up is over: the loop runs, or the software has returned.
    bool WaitStarted(std::chrono::milliseconds timeout);
    bool WaitReturned(std::chrono::milliseconds timeout);
    bool Returned();

public slots:
    void Run();

private:
    template <class Pred> bool WaitFor(std::chrono::milliseconds timeout, Pred pred);

    MainFunction software;
    HostTxQueue* txQueue;
    RegBlock* regs;
    HostMboxDrvSw* hostMbox;
    IpMboxDrv* ipMbox;
    IpRegBlock* ipRegs;
    std::mutex mutex; // guards rose and returned
    std::condition_variable changed;
    bool rose = false;     // the software called its running hook
    bool returned = false; // EmbSwMain has returned
};

// Runs the probe software of one USB probe, owned by the probe's USB link. Start and Stop run
// on the thread that opens and closes the probe; the two flags of the worker are all the
// state the threads share.
class EmbSwIntf : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStartTimeout{1000};
    // After this long a stop says that it still waits; it never kills the thread.
    static constexpr std::chrono::milliseconds kStopWait{1000};

    explicit EmbSwIntf(EmbSwIntfWorker::MainFunction software = EmbSwMain);
    ~EmbSwIntf() override;

    // Starts the software and waits until its loop runs, at most 1000 ms (without limit when
    // DbgCfg.ini disables the time-out, but never beyond the software's return). A start on a
    // started runner does nothing.
    VelRes Start(HostTxQueue* txQueue, RegBlock* regs, HostMboxDrvSw* hostMbox, IpMboxDrv* ipMbox,
                 IpRegBlock* ipRegs);
    // Waits for the end of the software's start-up, clears its running flag and joins its
    // thread. A stopped runner may start again.
    void Stop();

    bool IsStarted() const { return thread != nullptr; }
    // DbgCfg.ini next to the program: "EmbSwIntfStartTimeoutDisable = true" exactly.
    static bool ReadStartTimeoutDisable();

signals:
    void StartWorker();

private:
    EmbSwIntfWorker::MainFunction software;
    EmbSwIntfWorker* worker = nullptr; // owned; lives on thread
    QThread* thread = nullptr;         // owned
};
