/*
 * Commands wait in a deque that Add fills at the back. Each run of Work lends the front one to the
 * handler, then Next takes it out and logs, forwards or ends it. One mutex guards the shared state
 * and is released while a command is handled, forwarded or ended.
 */
#include "base/VelCmdQueueWorker.h"

#include "base/VelCmdHandler.h"

VelCmdQueueWorker::VelCmdQueueWorker(VelCmdHandler* handler, Forward forward)
    : LoggingQObject(nullptr), VelWorker(QStringLiteral("VelCmdQueueWorker")), handler(handler),
      forward(std::move(forward))
{
    qRegisterMetaType<VelCmd*>("VelCmd*");
}

VelCmdQueueWorker::~VelCmdQueueWorker()
{
    Stop();
    std::deque<std::unique_ptr<VelCmd>> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(commands);
    }
    for (std::unique_ptr<VelCmd>& cmd : left)
        VelCmd::End(std::move(cmd));
}

void VelCmdQueueWorker::Add(std::unique_ptr<VelCmd> cmd)
{
    if (!cmd)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::move(cmd));
    }
    Open();
}

std::vector<std::unique_ptr<VelCmd>>
VelCmdQueueWorker::Withdraw(const std::function<bool(const VelCmd&)>& match)
{
    std::vector<std::unique_ptr<VelCmd>> taken;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = commands.begin(); it != commands.end();) {
        // The handler still holds a raw pointer to the current command, so it stays: with A
        // running and B and C queued, matching all returns B and C. Since match runs under the
        // mutex, it must not call back into this worker.
        if (it->get() != current && match(**it)) {
            taken.push_back(std::move(*it));
            it = commands.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void VelCmdQueueWorker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    // An empty deque is not enough: Next removes a command before ending it, with running still
    // true.
    VelWaitUntil(
        changed, lock, [this] { return !running && commands.empty(); }, "the commands of a queue to run");
}

bool VelCmdQueueWorker::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

void VelCmdQueueWorker::Work()
{
    VelCmd* cmd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Withdraw may have emptied the deque after Add opened the gate.
        if (commands.empty())
            return;
        running = true;
        cmd = commands.front().get();
        current = cmd;
    }
    handler->Handle(cmd);
    Next();
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    changed.notify_all();
}

void VelCmdQueueWorker::Next()
{
    std::unique_ptr<VelCmd> cmd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Still the command that Work ran: Add appends behind it and Withdraw skips it.
        cmd = std::move(commands.front());
        commands.pop_front();
        current = nullptr;
    }
    // Logged and ended outside the lock: a command's destructor or the forward may well
    // queue the next command.
    if (cmd->getResult())
        LogResult(*cmd->getResult());
    if (!cmd->isHandled() && forward)
        forward(std::move(cmd));
    else
        VelCmd::End(std::move(cmd));
}
