#include "base/VelCmdQueueWorker.h"

#include "base/VelCmdHandler.h"

#include <QMutexLocker>
#include <QThread>

VelCmdQueueWorker::VelCmdQueueWorker(VelCmdHandler* handler, bool forwardUnhandled)
    : LoggingQObject(nullptr), handler(handler), forwardUnhandled(forwardUnhandled)
{
    qRegisterMetaType<VelCmd*>("VelCmd*");
    // Always queued: Add emits under the mutex, and a handler on the worker
    // thread may add a follow-up command to its own queue.
    connect(this, &VelCmdQueueWorker::StartWorker, this, &VelCmdQueueWorker::Run, Qt::QueuedConnection);
}

VelCmdQueueWorker::~VelCmdQueueWorker()
{
    QList<VelCmd*> left;
    {
        QMutexLocker lock(&mutex);
        left.swap(commands);
    }
    qDeleteAll(left);
}

void VelCmdQueueWorker::Add(VelCmd* cmd)
{
    QMutexLocker lock(&mutex);
    commands.append(cmd);
    if (commands.size() == 1) {
        emit StartWorker();
    }
}

void VelCmdQueueWorker::WaitIdle()
{
    QMutexLocker lock(&mutex);
    while (running || !commands.isEmpty()) {
        idle.wait(&mutex);
    }
}

bool VelCmdQueueWorker::isRunning() const
{
    QMutexLocker lock(&mutex);
    return running;
}

void VelCmdQueueWorker::Run()
{
    {
        QMutexLocker lock(&mutex);
        if (commands.isEmpty()) {
            // A start request that a running loop has already served.
            idle.wakeAll();
            return;
        }
        running = true;
    }
    Process();
    QMutexLocker lock(&mutex);
    running = false;
    idle.wakeAll();
}

void VelCmdQueueWorker::Process()
{
    bool empty = false;
    while (!empty) {
        VelCmd* cmd;
        {
            QMutexLocker lock(&mutex);
            cmd = commands.first();
        }
        handler->Handle(cmd);
        empty = Next();
    }
}

bool VelCmdQueueWorker::Next()
{
    VelCmd* cmd;
    bool empty;
    {
        QMutexLocker lock(&mutex);
        cmd = commands.takeFirst();
        empty = commands.isEmpty();
    }
    // Logged and released outside the lock: a command's destructor or a
    // receiver of the signals may well queue the next command.
    if (cmd->getResult() && cmd->getResult()->HasError()) {
        LogResult(cmd->getResult());
    }
    if (!cmd->isHandled() && forwardUnhandled) {
        emit VelCmdSignal(cmd);
    } else {
        delete cmd;
    }
    return empty;
}

void VelCmdQueueWorker::LogResult(VelRes* res)
{
    QString text;
    VelLog::MessageType type = VelLog::Info;
    bool showDialog = true;
    res->ToString(text, true, &type, &showDialog);
    if (!text.isEmpty()) {
        emit Log(text, type, showDialog);
    }
}
