#pragma once

#include "base/LoggingQObject.h"
#include "base/VelCmd.h"

#include <QList>
#include <QObject>

class VelCmdHandler;

// Lives on the main thread, where its handler runs commands of thread type 1.
class VelCmdHandlerMainThread : public QObject
{
    Q_OBJECT

public:
    VelCmdHandlerMainThread() = default;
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

private:
    // The children's turn, on the calling thread.
    void HandleHere(VelCmd* cmd);

    QList<VelCmdHandler*> children;
    VelCmdHandlerMainThread* mainThreadRelay;
};
