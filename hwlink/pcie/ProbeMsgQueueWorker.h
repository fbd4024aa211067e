#pragma once

#include <QObject>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class HwMsg;
class HwMsgSink;

// The worker of the message re-emission queue, on the queue's thread. A run hands the queued
// messages to the sink one at a time; a message's place leaves the list only once the sink has
// taken it, so exactly one run is active or queued while the list is not empty.
class ProbeMsgQueueWorker : public QObject
{
    Q_OBJECT
public:
    explicit ProbeMsgQueueWorker(HwMsgSink* sink);
    // Deletes the messages that no run delivered.
    ~ProbeMsgQueueWorker() override;

    // Takes ownership of the message; starts a run when the list was empty. After Close the
    // message is deleted at once.
    void Enqueue(std::unique_ptr<HwMsg> msg);
    // Lets a run in progress deliver the whole list and returns when it has ended; a run
    // queued but not yet started then delivers nothing.
    void Close();

signals:
    void StartWorker();

public slots:
    void Run();

private:
    HwMsgSink* sink;
    std::mutex mutex; // guards messages, running and closing; never held while the sink takes one
    std::condition_variable idle;
    std::deque<std::unique_ptr<HwMsg>> messages; // the front is empty while the sink has it
    bool running = false;
    bool closing = false;
};
