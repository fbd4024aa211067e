#include "base/VelCmdQueue.h"

#include "base/VelCmdHandler.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <atomic>

VelCmdQueue::VelCmdQueue(VelCmdHandler* handler, Forward forward, QObject* parent)
    : LoggingQObject(parent), worker(std::make_unique<VelCmdQueueWorker>(handler, std::move(forward)))
{
    worker->moveToThread(worker->Thread());
    // The worker lives on its own thread and so cannot be a child: its lines are forwarded.
    connect(worker.get(), SIGNAL(Log(QString, VelLog::MessageType, bool)), this,
            SIGNAL(Log(QString, VelLog::MessageType, bool)), Qt::DirectConnection);
    worker->Start();
}

VelCmdQueue::~VelCmdQueue()
{
    Close();
}

void VelCmdQueue::Close()
{
    VelCmdQueueWorker* open = nullptr;
    {
        std::lock_guard<std::mutex> lock(closeMutex);
        open = worker.get();
    }
    if (!open)
        return;
    // Unlocked: a command that runs meanwhile may queue the next one, which runs too.
    open->WaitIdle();
    std::unique_ptr<VelCmdQueueWorker> closing;
    {
        std::lock_guard<std::mutex> lock(closeMutex);
        closing = std::move(worker);
    }
    // Stops the thread; a command added since the wait is ended unrun.
    closing.reset();
}

void VelCmdQueue::CloseNow()
{
    std::unique_ptr<VelCmdQueueWorker> closing;
    {
        std::lock_guard<std::mutex> lock(closeMutex);
        closing = std::move(worker);
    }
    if (!closing)
        return;
    // Add ends a command at once from now on: nothing joins the queue behind these.
    for (std::unique_ptr<VelCmd>& cmd : closing->Withdraw([](const VelCmd&) { return true; }))
        VelCmd::End(std::move(cmd));
    QAbstractEventDispatcher* loop =
        QCoreApplication::instance() ? QThread::currentThread()->eventDispatcher() : nullptr;
    if (loop) {
        // Runs on the worker once the command it runs now has ended.
        std::atomic<bool> idle{false};
        closing->Post([&idle, loop] {
            idle = true;
            loop->wakeUp();
        });
        while (!idle)
            loop->processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        closing->WaitIdle();
    }
    closing.reset();
}

QThread* VelCmdQueue::getThread() const
{
    return worker ? worker->Thread() : nullptr;
}

std::vector<std::unique_ptr<VelCmd>> VelCmdQueue::Withdraw(const std::function<bool(const VelCmd&)>& match)
{
    std::lock_guard<std::mutex> lock(closeMutex);
    return worker ? worker->Withdraw(match) : std::vector<std::unique_ptr<VelCmd>>();
}

void VelCmdQueue::Add(std::unique_ptr<VelCmd> cmd)
{
    std::unique_lock<std::mutex> lock(closeMutex);
    if (worker) {
        worker->Add(std::move(cmd));
        return;
    }
    lock.unlock();
    VelCmd::End(std::move(cmd));
}
