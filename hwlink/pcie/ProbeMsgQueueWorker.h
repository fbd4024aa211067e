#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>

class HwMsg;

// The worker of the message re-emission queue, on the queue's thread. A run emits the queued
// messages one at a time and deletes each after its emission; a message leaves the list only
// once it has been emitted, so exactly one run is active or queued while the list is not empty.
class ProbeMsgQueueWorker : public QObject
{
    Q_OBJECT
public:
    ProbeMsgQueueWorker();
    // Deletes the messages that no run delivered.
    ~ProbeMsgQueueWorker() override;

    // Takes ownership of the message; starts a run when the list was empty. After Close the
    // message is deleted at once.
    void Enqueue(HwMsg* msg);
    // Lets a run in progress deliver the whole list and returns when it has ended; a run
    // queued but not yet started then delivers nothing.
    void Close();

signals:
    void StartWorker();
    void HwMsgSignal(HwMsg* msg);

public slots:
    void Run();

private:
    std::mutex mutex; // guards messages, running and closing; never held during an emission
    std::condition_variable idle;
    std::deque<HwMsg*> messages;
    bool running = false;
    bool closing = false;
};
