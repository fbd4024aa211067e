#include "hwlink/pcie/ProbeMsgQueue.h"

#include "hwlink/msg/HwMsg.h"
#include "hwlink/pcie/ProbeMsgQueueWorker.h"

#include <QThread>

ProbeMsgQueue::ProbeMsgQueue() : worker(new ProbeMsgQueueWorker), thread(new QThread(this))
{
    thread->setObjectName("ProbeMsgQueueWorker");
    worker->moveToThread(thread);
    connect(worker, &ProbeMsgQueueWorker::HwMsgSignal, this, &ProbeMsgQueue::HwMsgSignal,
            Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
}

ProbeMsgQueue::~ProbeMsgQueue()
{
    worker->Close();
    // The thread only runs its event loop now, so it ends as soon as the loop sees the quit.
    thread->quit();
    thread->wait();
    delete worker;
}

void ProbeMsgQueue::EnqueueMsg(HwMsg* msg)
{
    worker->Enqueue(msg);
}
