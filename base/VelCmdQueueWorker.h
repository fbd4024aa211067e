#pragma once

#include "base/LoggingQObject.h"
#include "base/VelCmd.h"
#include "base/VelWorker.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VelCmdHandler;

// Runs the queued commands one at a time on its worker thread
// ("VelCmdQueueWorker"), one command per opening of its gate.
class VelCmdQueueWorker : public LoggingQObject, public VelWorker
{
    Q_OBJECT

public:
    // Where a command that no handler took goes, on the worker thread; it owns the command
    // from then on. Without one such a command is ended like the others.
    using Forward = std::function<void(std::unique_ptr<VelCmd>)>;

    VelCmdQueueWorker(VelCmdHandler* handler, Forward forward = {});
    // Stops the thread and ends commands that never ran, which releases their waiting
    // callers.
    ~VelCmdQueueWorker() override;

    // Any thread. The worker owns the command from now on.
    void Add(std::unique_ptr<VelCmd> cmd);
    // Takes the queued commands that match and have not started, in queue
    // order; the caller owns them from now on.
    std::vector<std::unique_ptr<VelCmd>> Withdraw(const std::function<bool(const VelCmd&)>& match);
    // Returns once every queued command has run and the worker is idle. Must
    // not be called on the worker's own thread.
    void WaitIdle();
    bool isRunning() const;

protected:
    void Work() override;

private:
    void Next();

    VelCmdHandler* handler;
    Forward forward;
    mutable std::mutex mutex;
    std::deque<std::unique_ptr<VelCmd>> commands; // guarded by mutex
    // The command that the handler runs, first in commands until Next takes it out; the worker
    // is still running while it ends that command, and the next one has not started then.
    const VelCmd* current = nullptr; // guarded by mutex
    bool running = false;            // guarded by mutex
    std::condition_variable changed; // a command ended, under mutex
};
