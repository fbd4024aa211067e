#pragma once

#include "base/LoggingQObject.h"
#include "base/VelCmd.h"

#include <QList>
#include <QObject>

class QSemaphore;
class VelCmdHandler;

// Lives on the main thread and runs commands of thread type 1 there on
// behalf of its handler.
class VelCmdHandlerMainThread : public QObject
{
    Q_OBJECT

public:
    explicit VelCmdHandlerMainThread(VelCmdHandler* owner);

public slots:
    void Handle(VelCmd* cmd, QSemaphore* done);

private:
    VelCmdHandler* owner;
};

// A node of a handler chain: offers a command to its children in order until
// one marks it handled. Subclasses override Handle and take the commands they
// know, as a rule by type code; they log through their parent, the engine.
class VelCmdHandler : public LoggingQObject
{
    Q_OBJECT

public:
    explicit VelCmdHandler(QObject* parent = nullptr);
    ~VelCmdHandler() override;

    // Children are not owned; they are offered commands in the order added.
    void AddHandler(VelCmdHandler* child);
    const QList<VelCmdHandler*>& getHandlers() const { return children; }

public slots:
    virtual void Handle(VelCmd* cmd);

signals:
    void HandleReq(VelCmd* cmd, QSemaphore* done);

private:
    QList<VelCmdHandler*> children;
    VelCmdHandlerMainThread* mainThreadRelay;
};
