/*
 * Passes commands to the engine one at a time, holding requestMutex until a waited-for command has
 * ended, and keeps the last failure under a lock of its own.
 */
#include "services/KsGrpcServiceBase.h"

#include <future>

KsGrpcServiceBase::KsGrpcServiceBase(QObject* parent) : LoggingQObject(parent) {}

void KsGrpcServiceBase::QueueCmdAndWait(std::unique_ptr<KsCmd> cmd, bool wait)
{
    QMutexLocker request(&requestMutex);
    // Fetched now, because cmd is moved away before the result is read.
    VelRes* res = cmd->getResult();
    // Await has to come before the queueing: afterwards the command may already have run and been
    // destroyed.
    std::future<void> ended;
    if (wait)
        ended = cmd->Await(this);
    if (cmdSink)
        cmdSink->QueueCmd(std::move(cmd));
    // Without an engine the command is dropped here, which ends the wait at once.
    cmd.reset();
    if (wait)
        ended.wait();
    if (res && res->HasError())
        ReplaceLastError(*res);
}

void KsGrpcServiceBase::SetLastError(const VelRes& res)
{
    QMutexLocker lock(&lastErrorMutex);
    lastError.Clear();
    lastError.AppendErrors(res);
}

void KsGrpcServiceBase::ReplaceLastError(const VelRes& res)
{
    QMutexLocker lock(&lastErrorMutex);
    lastError.Clear();
    lastError.Append(res);
}

VelRes KsGrpcServiceBase::getLastError() const
{
    QMutexLocker lock(&lastErrorMutex);
    return lastError;
}
