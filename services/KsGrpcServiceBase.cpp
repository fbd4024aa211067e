#include "services/KsGrpcServiceBase.h"

KsGrpcServiceBase::KsGrpcServiceBase(QObject* parent) : LoggingQObject(parent) {}

void KsGrpcServiceBase::QueueCmdAndWait(KsCmd* cmd, bool wait)
{
    QMutexLocker request(&requestMutex);
    VelRes* res = cmd->getResult();
    if (wait) {
        cmd->setDone(&doneSemaphore);
        doneSemaphore.acquire();
    }
    emit QueueCmdReq(cmd);
    if (wait) {
        // Released by the command's destruction on the queue worker.
        doneSemaphore.acquire();
        doneSemaphore.release();
    }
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
