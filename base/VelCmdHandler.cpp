#include "base/VelCmdHandler.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

VelCmdHandlerMainThread::VelCmdHandlerMainThread(VelCmdHandler* owner) : owner(owner) {}

void VelCmdHandlerMainThread::Handle(VelCmd* cmd, QSemaphore* done)
{
    owner->Handle(cmd);
    done->release();
}

VelCmdHandler::VelCmdHandler(QObject* parent) : LoggingQObject(parent)
{
    qRegisterMetaType<VelCmd*>("VelCmd*");
    qRegisterMetaType<QSemaphore*>("QSemaphore*");
    mainThreadRelay = new VelCmdHandlerMainThread(this);
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() != QThread::currentThread()) {
        mainThreadRelay->moveToThread(app->thread());
    }
    connect(this, &VelCmdHandler::HandleReq, mainThreadRelay, &VelCmdHandlerMainThread::Handle);
}

VelCmdHandler::~VelCmdHandler()
{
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
    if (cmd->getThreadType() == VelCmd::MainThread && app && app->thread() != QThread::currentThread()) {
        // One semaphore per hand-over: several threads may hand commands over
        // through this handler at once, and each waits for its own.
        QSemaphore done(0);
        emit HandleReq(cmd, &done);
        done.acquire();
        return;
    }
    for (VelCmdHandler* child : children) {
        if (cmd->isHandled()) {
            break;
        }
        child->Handle(cmd);
    }
}
