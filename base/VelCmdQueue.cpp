#include "base/VelCmdQueue.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueueWorker.h"

#include <QCoreApplication>
#include <QThread>

VelCmdQueue::VelCmdQueue(VelCmdHandler* handler, bool forwardUnhandled, QObject* parent)
    : LoggingQObject(parent)
{
    worker = new VelCmdQueueWorker(handler, forwardUnhandled);
    worker->moveToThread(worker->Thread());
    // The worker lives on its own thread and so cannot be a child: its lines are forwarded.
    connect(worker, SIGNAL(Log(QString, VelLog::MessageType, bool)), this,
            SIGNAL(Log(QString, VelLog::MessageType, bool)));
    connect(worker, &VelCmdQueueWorker::VelCmdSignal, this, &VelCmdQueue::VelCmdSignal);
    worker->Start();
}

VelCmdQueue::~VelCmdQueue()
{
    worker->WaitIdle();
    // Stops the thread; nothing is queued any more.
    delete worker;
    // Forwarded commands and log lines still on their way to this object's
    // thread would be dropped with it; deliver them first.
    if (QThread::currentThread() == this->QObject::thread()) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

QThread* VelCmdQueue::getThread() const
{
    return worker->Thread();
}

QList<VelCmd*> VelCmdQueue::Withdraw(const std::function<bool(const VelCmd&)>& match)
{
    return worker->Withdraw(match);
}

void VelCmdQueue::Add(VelCmd* cmd)
{
    worker->Add(cmd);
}
