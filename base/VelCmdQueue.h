#pragma once

#include "base/LoggingQObject.h"
#include "base/VelCmd.h"
#include "base/VelCmdQueueWorker.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class VelCmdHandler;

// A first-in first-out command queue with a worker thread of its own
// ("VelCmdQueueWorker"). Each command is offered to the handler chain, a
// failed result is logged once, and the command is then ended (which
// releases a waiting caller) or, with a forward, an unhandled command is
// handed to the forward on the worker thread and belongs to it from then on.
class VelCmdQueue : public LoggingQObject
{
    Q_OBJECT

public:
    using Forward = VelCmdQueueWorker::Forward;

    // Its log lines, and those of its worker, travel up to parent.
    VelCmdQueue(VelCmdHandler* handler, Forward forward = {}, QObject* parent = nullptr);
    // Closes the queue.
    ~VelCmdQueue() override;

    VelCmdQueueWorker* getWorker() const { return worker.get(); }
    // Any thread: the queued commands that match and have not started
    // (VelCmdQueueWorker::Withdraw); the caller owns them.
    std::vector<std::unique_ptr<VelCmd>> Withdraw(const std::function<bool(const VelCmd&)>& match);
    QThread* getThread() const;

    // Any thread; the queue owns the command from now on. After Close the command is ended
    // at once, unrun.
    void Add(std::unique_ptr<VelCmd> cmd);
    // Runs every queued command, then stops the thread; one thread closes, not the worker's own.
    void Close();
    // For an owner that is about to take down what the commands use: the commands that have
    // not begun are ended unrun, and so is every command added from now on; returns once the
    // command that runs has ended, then stops the thread. On a thread with an event loop that
    // loop turns meanwhile, so that a running command that hands itself over to that thread
    // (VelCmd::MainThread) or otherwise waits for it can end. One thread closes, as above.
    void CloseNow();

private:
    std::mutex closeMutex; // guards worker against Add while Close takes it down
    std::unique_ptr<VelCmdQueueWorker> worker;
};
