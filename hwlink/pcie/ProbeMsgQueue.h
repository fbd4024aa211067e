#pragma once

#include "hwlink/msg/HwSink.h"

#include <QObject>

class HwMsg;
class ProbeMsgQueueWorker;
class QThread;

// Hands the hardware messages of every PCIe channel on to its sink one at a time, in arrival
// order, on its own thread "ProbeMsgQueueWorker", so a channel reader never waits for the
// receivers.
class ProbeMsgQueue : public QObject, public HwMsgSink
{
    Q_OBJECT
public:
    // The sink is not owned; without one the messages are dropped.
    explicit ProbeMsgQueue(HwMsgSink* sink = nullptr);
    // A run in progress delivers the messages of the list first; messages still queued
    // afterwards are deleted undelivered.
    ~ProbeMsgQueue() override;

    // On the thread that received the message.
    void TakeMsg(std::unique_ptr<HwMsg> msg) override;

private:
    ProbeMsgQueueWorker* worker; // owned; lives on thread
    QThread* thread;             // child of the queue
};
