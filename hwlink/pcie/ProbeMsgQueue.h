#pragma once

#include <QObject>

class HwMsg;
class ProbeMsgQueueWorker;
class QThread;

// Re-emits the hardware messages of every PCIe channel one at a time, in arrival order, on
// its own thread "ProbeMsgQueueWorker", so a channel reader never waits for the receivers.
// Receivers must connect directly and must not keep a message: it is deleted when the
// emission returns.
class ProbeMsgQueue : public QObject
{
    Q_OBJECT
public:
    ProbeMsgQueue();
    // A run in progress delivers the messages of the list first; messages still queued
    // afterwards are deleted undelivered.
    ~ProbeMsgQueue() override;

signals:
    void HwMsgSignal(HwMsg* msg);

public slots:
    // Takes ownership; called directly on the thread that emitted the message.
    void EnqueueMsg(HwMsg* msg);

private:
    ProbeMsgQueueWorker* worker; // owned; lives on thread
    QThread* thread;             // child of the queue
};
