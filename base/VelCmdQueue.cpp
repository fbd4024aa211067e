#include "base/VelCmdQueue.h"

#include "base/VelCmdHandler.h"
#include "base/VelCmdQueueWorker.h"

#include <QCoreApplication>
#include <QThread>

VelCmdQueue::VelCmdQueue(VelCmdHandler* handler, bool forwardUnhandled) : LoggingQObject(nullptr)
{
    thread = new QThread(this);
    thread->setObjectName("VelCmdQueueWorker");
    worker = new VelCmdQueueWorker(handler, forwardUnhandled);
    worker->moveToThread(thread);
    connect(worker, SIGNAL(Log(QString, VelLog::MessageType, bool)), this,
            SIGNAL(Log(QString, VelLog::MessageType, bool)));
    connect(worker, &VelCmdQueueWorker::VelCmdSignal, this, &VelCmdQueue::VelCmdSignal);
    thread->start(QThread::InheritPriority);
}

VelCmdQueue::~VelCmdQueue()
{
    worker->WaitIdle();
    thread->quit();
    if (!thread->wait(1000)) {
        thread->terminate();
        thread->wait(1000);
    }
    // The worker is no longer running: deleting it here releases any command
    // that was still queued.
    delete worker;
    delete thread;
    // Forwarded commands and log lines still on their way to this object's
    // thread would be dropped with it; deliver them first.
    if (QThread::currentThread() == this->QObject::thread()) {
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void VelCmdQueue::Add(VelCmd* cmd)
{
    worker->Add(cmd);
}
