#include "base/VelCmdQueueWorker.h"

#include "base/VelCmdHandler.h"

VelCmdQueueWorker::VelCmdQueueWorker(VelCmdHandler* handler, bool forwardUnhandled)
    : LoggingQObject(nullptr), VelWorker(QStringLiteral("VelCmdQueueWorker")), handler(handler),
      forwardUnhandled(forwardUnhandled)
{
    qRegisterMetaType<VelCmd*>("VelCmd*");
}

VelCmdQueueWorker::~VelCmdQueueWorker()
{
    Stop();
    QList<VelCmd*> left;
    {
        std::lock_guard<std::mutex> lock(mutex);
        left.swap(commands);
    }
    qDeleteAll(left);
}

void VelCmdQueueWorker::Add(VelCmd* cmd)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.append(cmd);
    }
    Open();
}

QList<VelCmd*> VelCmdQueueWorker::Withdraw(const std::function<bool(const VelCmd&)>& match)
{
    QList<VelCmd*> taken;
    std::lock_guard<std::mutex> lock(mutex);
    // The first command is the one that runs, while one does.
    for (int i = running ? 1 : 0; i < commands.size();) {
        if (match(*commands.at(i)))
            taken.append(commands.takeAt(i));
        else
            ++i;
    }
    return taken;
}

void VelCmdQueueWorker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    VelWaitUntil(
        changed, lock, [this] { return !running && commands.isEmpty(); }, "the commands of a queue to run");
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
        if (commands.isEmpty())
            return;
        running = true;
        cmd = commands.first();
    }
    handler->Handle(cmd);
    Next();
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    changed.notify_all();
}

void VelCmdQueueWorker::Next()
{
    VelCmd* cmd;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cmd = commands.takeFirst();
    }
    // Logged and released outside the lock: a command's destructor or a
    // receiver of the signals may well queue the next command.
    if (cmd->getResult())
        LogResult(*cmd->getResult());
    if (!cmd->isHandled() && forwardUnhandled) {
        emit VelCmdSignal(cmd);
    } else {
        delete cmd;
    }
}
