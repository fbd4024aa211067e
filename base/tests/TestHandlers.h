/*
 * Test doubles that log what happens to commands as short text entries in one list supplied by the
 * test. A handler appends "name:type" when it is offered a command, and a command appends
 * "deleted:type" from its destructor, so the list shows how handling and destruction interleave.
 * List and mutex are borrowed and must outlive both objects.
 */
#pragma once

#include "base/KsCmd.h"
#include "base/VelCmdHandler.h"

#include <QMutex>
#include <QStringList>
#include <QThread>

#include <functional>

// Records every command it is offered and takes those of its own type.
class RecordingHandler : public VelCmdHandler
{
public:
    RecordingHandler(const QString& name, quint32 takes, QStringList* trace, QMutex* traceLock)
        : name(name), takes(takes), trace(trace), traceLock(traceLock)
    {
    }

    void Handle(VelCmd* cmd) override
    {
        {
            QMutexLocker lock(traceLock);
            trace->append(QString("%1:%2").arg(name).arg(cmd->getType(), 0, 16));
            lastThread = QThread::currentThread();
        }
        // The trace lock is already released here, so a callback may sleep or block without
        // stopping other threads from appending.
        if (onHandle) {
            onHandle(cmd);
        }
        if (cmd->getType() == takes) {
            cmd->setHandled(true);
        }
    }

    QString name;
    quint32 takes;
    QStringList* trace;
    QMutex* traceLock;
    QThread* lastThread = nullptr;
    std::function<void(VelCmd*)> onHandle;
};

// A command that reports its own destruction.
class TracedCmd : public KsCmd
{
public:
    TracedCmd(quint32 type, QStringList* trace, QMutex* traceLock, qint32 threadType = WorkerThread)
        : KsCmd(type, threadType), trace(trace), traceLock(traceLock)
    {
    }
    ~TracedCmd() override
    {
        QMutexLocker lock(traceLock);
        trace->append(QString("deleted:%1").arg(getType(), 0, 16));
    }

    QStringList* trace;
    QMutex* traceLock;
};
