#pragma once

#include "base/KsCmd.h"
#include "base/KsCmdSink.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QMutex>

#include <memory>

// The Qt half of every service object: hands a command to the engine and waits until the
// command has ended, and keeps the entries of the last failed command for the LastError RPC.
class KsGrpcServiceBase : public LoggingQObject
{
    Q_OBJECT
public:
    explicit KsGrpcServiceBase(QObject* parent = nullptr);

    // The engine's queue, which takes the commands; set before the first RPC.
    void setCmdSink(KsCmdSink* sink) { cmdSink = sink; }
    // The command must carry a result that outlives the call (the handler's own); the
    // engine's queue owns the command from then on. With wait, returns once the command has
    // run and been destroyed (or was dropped unrun).
    void QueueCmdAndWait(std::unique_ptr<KsCmd> cmd, bool wait);
    // Whether an RPC of this service waits for the command.
    bool Awaits(const VelCmd& cmd) const { return cmd.getWaiter() == this; }
    void SetLastError(const VelRes& res);
    VelRes getLastError() const;

private:
    void ReplaceLastError(const VelRes& res);

    KsCmdSink* cmdSink = nullptr;
    // One RPC at a time queues and waits.
    QMutex requestMutex;
    // lastErrorMutex guards lastError: LastError reads it from other gRPC threads.
    mutable QMutex lastErrorMutex;
    VelRes lastError;
};
