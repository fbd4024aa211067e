/*
 * One list and two flags under a single mutex tie together the enqueuing threads, the run on the
 * worker's thread and the closing thread. A message put into an empty list posts a run by a queued
 * signal, and that run drains the list, including what arrives meanwhile.
 */
#include "hwlink/pcie/ProbeMsgQueueWorker.h"

#include "hwlink/msg/HwMsg.h"
#include "hwlink/msg/HwSink.h"

#include <chrono>

ProbeMsgQueueWorker::ProbeMsgQueueWorker(HwMsgSink* sink) : sink(sink)
{
    // Queued even when a message is enqueued from the worker's own thread, whose caller may
    // hold the mutex.
    connect(this, &ProbeMsgQueueWorker::StartWorker, this, &ProbeMsgQueueWorker::Run, Qt::QueuedConnection);
}

ProbeMsgQueueWorker::~ProbeMsgQueueWorker()
{
    Close();
}

void ProbeMsgQueueWorker::Enqueue(std::unique_ptr<HwMsg> msg)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closing)
        return;
    messages.push_back(std::move(msg));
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
        std::unique_ptr<HwMsg> msg = std::move(messages.front());
        lock.unlock();
        if (sink)
            sink->TakeMsg(std::move(msg));
        msg.reset();
        lock.lock();
        // Popping after the delivery keeps the list non-empty during it, so a message enqueued
        // meanwhile makes the size 2 and posts no second run.
        messages.pop_front();
        if (messages.empty())
            break;
    }
    running = false;
    idle.notify_all();
}
