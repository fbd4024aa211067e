#pragma once

#include "base/LoggingQObject.h"
#include "base/VelCmd.h"

#include <QList>

#include <functional>

class QThread;
class VelCmdHandler;
class VelCmdQueueWorker;

// A first-in first-out command queue with a worker thread of its own
// ("VelCmdQueueWorker"). Each command is offered to the handler chain, a
// failed result is logged once, and the command is then deleted (which
// releases a waiting caller) or, with forwardUnhandled, an unhandled command
// is emitted on VelCmdSignal and belongs to the receiver from then on.
class VelCmdQueue : public LoggingQObject
{
    Q_OBJECT

public:
    // Its log lines, and those of its worker, travel up to parent.
    VelCmdQueue(VelCmdHandler* handler, bool forwardUnhandled, QObject* parent = nullptr);
    // Runs every queued command, then stops the thread.
    ~VelCmdQueue() override;

    VelCmdQueueWorker* getWorker() const { return worker; }
    // Any thread: the queued commands that match and have not started
    // (VelCmdQueueWorker::Withdraw); the caller owns them.
    QList<VelCmd*> Withdraw(const std::function<bool(const VelCmd&)>& match);
    QThread* getThread() const;

public slots:
    // Any thread; the queue owns the command from now on.
    void Add(VelCmd* cmd);

signals:
    void VelCmdSignal(VelCmd* cmd);

private:
    VelCmdQueueWorker* worker;
};
