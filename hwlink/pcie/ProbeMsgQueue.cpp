#include "hwlink/pcie/ProbeMsgQueue.h"

#include "hwlink/msg/HwMsg.h"
#include "hwlink/pcie/ProbeMsgQueueWorker.h"

#include <QThread>

ProbeMsgQueue::ProbeMsgQueue(HwMsgSink* sink)
    : worker(new ProbeMsgQueueWorker(sink)), thread(new QThread(this))
{
    thread->setObjectName("ProbeMsgQueueWorker");
    worker->moveToThread(thread);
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

void ProbeMsgQueue::TakeMsg(std::unique_ptr<HwMsg> msg)
{
    worker->Enqueue(std::move(msg));
}
