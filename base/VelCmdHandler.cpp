/*
 * Passes a command through a tree of handlers until one marks it handled. Handle picks the thread,
 * and HandleHere offers the command to the children there. The relay only gives queued calls a
 * receiver on the main thread.
 */
#include "base/VelCmdHandler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

VelCmdHandler::VelCmdHandler(QObject* parent) : LoggingQObject(parent)
{
    mainThreadRelay = new VelCmdHandlerMainThread();
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() != QThread::currentThread()) {
        mainThreadRelay->moveToThread(app->thread());
    }
}

VelCmdHandler::~VelCmdHandler()
{
    // A QObject living on another thread has to be deleted by that thread's event loop.
    if (mainThreadRelay->thread() == QThread::currentThread()) {
        delete mainThreadRelay;
    } else {
        mainThreadRelay->deleteLater();
    }
}

void VelCmdHandler::AddHandler(VelCmdHandler* child)
{
    children.append(child);
}

void VelCmdHandler::Handle(VelCmd* cmd)
{
    QCoreApplication* app = QCoreApplication::instance();
    // A blocking queued call to the caller's own thread would deadlock, hence the thread check.
    if (cmd->getThreadType() == VelCmd::MainThread && app && app->thread() != QThread::currentThread()) {
        // Several threads may hand commands over through this handler at once; each waits
        // for its own, which stays the caller's throughout.
        QMetaObject::invokeMethod(
            mainThreadRelay, [this, cmd] { HandleHere(cmd); }, Qt::BlockingQueuedConnection);
        return;
    }
    HandleHere(cmd);
}

void VelCmdHandler::HandleHere(VelCmd* cmd)
{
    for (VelCmdHandler* child : children) {
        if (cmd->isHandled()) {
            break;
        }
        child->Handle(cmd);
    }
}
