#include "hwlink/embsw/EmbSwIntf.h"

#include "hwlink/core/WorkerLoop.h"
#include "probesw/core/HostMboxDrvSw.h"

#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"

#include <QElapsedTimer>
#include <QThread>

EmbSwIntfWorker::EmbSwIntfWorker(MainFunction software, HostTxQueue* txQueue, RegBlock* regs,
                                 HostMboxDrvSw* hostMbox, IpMboxDrv* ipMbox, IpRegBlock* ipRegs)
    : software(std::move(software)), txQueue(txQueue), regs(regs), hostMbox(hostMbox), ipMbox(ipMbox),
      ipRegs(ipRegs)
{
    setObjectName("EmbSwIntfWorker");
}

template <class Pred> bool EmbSwIntfWorker::WaitFor(std::chrono::milliseconds timeout, Pred pred)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, pred);
}

bool EmbSwIntfWorker::WaitRunning(std::chrono::milliseconds timeout)
{
    return WaitFor(timeout, [this] { return rose; });
}

bool EmbSwIntfWorker::WaitStarted(std::chrono::milliseconds timeout)
{
    return WaitFor(timeout, [this] { return rose || returned || started.load() != 0; });
}

bool EmbSwIntfWorker::WaitReturned(std::chrono::milliseconds timeout)
{
    return WaitFor(timeout, [this] { return returned; });
}

bool EmbSwIntfWorker::Returned()
{
    std::lock_guard<std::mutex> lock(mutex);
    return returned;
}

void EmbSwIntfWorker::Run()
{
    EmbSwHooks hooks;
    // The idle back-off's sleep, cut short by a command: the loop then answers it without
    // waiting for the sleep's end.
    hooks.sleepMs = [mailbox = hostMbox](uint32_t ms) { mailbox->WaitRxAvailable(ms); };
    hooks.running = [this] {
        std::lock_guard<std::mutex> lock(mutex);
        rose = true;
        changed.notify_all();
    };
    // The status is not used: a failed start shows as a running flag that never rose.
    software(*txQueue, *regs, *hostMbox, *ipMbox, *ipRegs, started, running, hooks);
    std::lock_guard<std::mutex> lock(mutex);
    returned = true;
    changed.notify_all();
}

EmbSwIntf::EmbSwIntf(EmbSwIntfWorker::MainFunction software)
    : LoggingQObject(nullptr), software(std::move(software))
{
}

EmbSwIntf::~EmbSwIntf()
{
    Stop();
}

bool EmbSwIntf::ReadStartTimeoutDisable()
{
    return KsDbgCfg::EmbSwIntfStartTimeoutDisable();
}

VelRes EmbSwIntf::Start(HostTxQueue* txQueue, RegBlock* regs, HostMboxDrvSw* hostMbox, IpMboxDrv* ipMbox,
                        IpRegBlock* ipRegs)
{
    VelRes res;
    if (thread)
        return res;
    thread = new QThread;
    thread->setObjectName("UsbEngineThread");
    worker = new EmbSwIntfWorker(software, txQueue, regs, hostMbox, ipMbox, ipRegs);
    worker->moveToThread(thread);
    connect(this, &EmbSwIntf::StartWorker, worker, &EmbSwIntfWorker::Run);
    thread->start(QThread::InheritPriority);
    emit StartWorker();

    QElapsedTimer timer;
    timer.start();
    if (ReadStartTimeoutDisable()) {
        // Without a limit, but a software that has returned never runs.
        while (!worker->WaitRunning(kStopWait))
            if (worker->Returned())
                break;
    } else {
        worker->WaitRunning(kStartTimeout);
    }
    if (worker->WaitRunning(std::chrono::milliseconds(0)))
        return res;
    res.AddEntry(
        KsErr::KernelStartFailed,
        "The hardware kernel failed to start.\nTry to disconnect and reconnect the probe to try to solve "
        "the problem.");
    Stop();
    return res;
}

void EmbSwIntf::Stop()
{
    if (!thread)
        return;
    const QString name = thread->objectName();
    // The software is stopped only once its start-up is over.
    if (!worker->WaitStarted(kStopWait)) {
        emit Log(QString("%1 : waiting for the end of the start-up...").arg(name));
        while (!worker->WaitStarted(kStopWait)) {
        }
    }
    worker->running = 0;
    if (!worker->WaitReturned(kStopWait)) {
        // Every wait of the software is bounded and looks at its running flag: it ends.
        emit Log(QString("%1 error : failed to shutdown!").arg(name));
        emit Log(QString("%1 error : waiting for it to end...").arg(name));
        while (!worker->WaitReturned(kStopWait)) {
        }
    }
    // Only the event loop runs now.
    JoinWorkerThread(*thread, *this);
    emit Log(QString("%1 stopped.").arg(name));
    delete worker;
    worker = nullptr;
    delete thread;
    thread = nullptr;
}
