#include "base/VelCmdQueue.h"

#include "base/VelCmdHandler.h"

#include <QThread>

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
