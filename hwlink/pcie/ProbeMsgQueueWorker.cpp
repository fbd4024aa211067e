#include "hwlink/pcie/ProbeMsgQueueWorker.h"

#include "hwlink/msg/HwMsg.h"

#include <chrono>

ProbeMsgQueueWorker::ProbeMsgQueueWorker()
{
    // Queued even when a message is enqueued from the worker's own thread, whose caller may
    // hold the mutex.
    connect(this, &ProbeMsgQueueWorker::StartWorker, this, &ProbeMsgQueueWorker::Run, Qt::QueuedConnection);
}

ProbeMsgQueueWorker::~ProbeMsgQueueWorker()
{
    Close();
    for (HwMsg* msg : messages)
        delete msg;
}

void ProbeMsgQueueWorker::Enqueue(HwMsg* msg)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closing) {
        delete msg;
        return;
    }
    messages.push_back(msg);
    if (messages.size() == 1)
        emit StartWorker();
}

void ProbeMsgQueueWorker::Close()
{
    std::unique_lock<std::mutex> lock(mutex);
    closing = true;
    while (running)
        idle.wait_for(lock, std::chrono::seconds(1));
}

void ProbeMsgQueueWorker::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (closing || messages.empty())
        return;
    running = true;
    while (true) {
        HwMsg* msg = messages.front();
        lock.unlock();
        emit HwMsgSignal(msg);
        lock.lock();
        messages.pop_front();
        delete msg;
        if (messages.empty())
            break;
    }
    running = false;
    idle.notify_all();
}
