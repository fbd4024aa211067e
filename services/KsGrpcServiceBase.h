#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QMutex>
#include <QSemaphore>

// The Qt half of every service object: hands a command to the engine and waits until the
// queue worker has deleted it, and keeps the entries of the last failed command for the
// LastError RPC.
class KsGrpcServiceBase : public LoggingQObject
{
    Q_OBJECT
public:
    explicit KsGrpcServiceBase(QObject* parent = nullptr);

    // The command must carry a result that outlives the call (the handler's own); the
    // queue owns the command once it has been emitted.
    void QueueCmdAndWait(KsCmd* cmd, bool wait);
    // Whether an RPC of this service waits for the command's deletion.
    bool Awaits(const VelCmd& cmd) const { return cmd.getDone() == &doneSemaphore; }
    void SetLastError(const VelRes& res);
    VelRes getLastError() const;

signals:
    void QueueCmdReq(KsCmd* cmd);

private:
    void ReplaceLastError(const VelRes& res);

    // One RPC at a time queues and waits, so one done semaphore serves all of them.
    QMutex requestMutex;
    QSemaphore doneSemaphore{1};
    // lastErrorMutex guards lastError: LastError reads it from other gRPC threads.
    mutable QMutex lastErrorMutex;
    VelRes lastError;
};
