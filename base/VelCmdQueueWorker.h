#pragma once

#include "base/LoggingQObject.h"
#include "base/VelCmd.h"

#include <QList>
#include <QMutex>
#include <QWaitCondition>

class VelCmdHandler;

// Runs the queued commands one at a time on the queue's thread.
class VelCmdQueueWorker : public LoggingQObject
{
    Q_OBJECT

public:
    VelCmdQueueWorker(VelCmdHandler* handler, bool forwardUnhandled);
    // Deletes commands that never ran, which releases their waiting callers.
    ~VelCmdQueueWorker() override;

    // Any thread. The worker owns the command from now on.
    void Add(VelCmd* cmd);
    // Returns once every queued command has run and the worker is idle. Must
    // not be called on the worker's own thread.
    void WaitIdle();
    bool isRunning() const;

public slots:
    void Run();

signals:
    void StartWorker();
    void VelCmdSignal(VelCmd* cmd);

private:
    void Process();
    bool Next();
    void LogResult(VelRes* res);

    QList<VelCmd*> commands; // guarded by mutex
    VelCmdHandler* handler;
    bool forwardUnhandled;
    mutable QMutex mutex;
    QWaitCondition idle;  // signalled under mutex whenever the worker goes idle
    bool running = false; // guarded by mutex
};
