#pragma once

#include "base/LoggingQObject.h"
#include "base/VelCmd.h"
#include "base/VelWorker.h"

#include <QList>

#include <condition_variable>
#include <functional>
#include <mutex>

class VelCmdHandler;

// Runs the queued commands one at a time on its worker thread
// ("VelCmdQueueWorker"), one command per opening of its gate.
class VelCmdQueueWorker : public LoggingQObject, public VelWorker
{
    Q_OBJECT

public:
    VelCmdQueueWorker(VelCmdHandler* handler, bool forwardUnhandled);
    // Stops the thread and deletes commands that never ran, which releases
    // their waiting callers.
    ~VelCmdQueueWorker() override;

    // Any thread. The worker owns the command from now on.
    void Add(VelCmd* cmd);
    // Takes the queued commands that match and have not started, in queue
    // order; the caller owns them from now on.
    QList<VelCmd*> Withdraw(const std::function<bool(const VelCmd&)>& match);
    // Returns once every queued command has run and the worker is idle. Must
    // not be called on the worker's own thread.
    void WaitIdle();
    bool isRunning() const;

signals:
    void VelCmdSignal(VelCmd* cmd);

protected:
    void Work() override;

private:
    void Next();

    VelCmdHandler* handler;
    bool forwardUnhandled;
    mutable std::mutex mutex;
    QList<VelCmd*> commands;         // guarded by mutex
    bool running = false;            // guarded by mutex
    std::condition_variable changed; // a command ended, under mutex
};
