#pragma once

#include "base/KsCmd.h"
#include "base/VelCmdHandler.h"
#include "base/VelLog.h"

class ResourceManagement;

// Second handler of the management chain: the resource-management commands.
class RmCmdHandler : public VelCmdHandler
{
    Q_OBJECT
public:
    RmCmdHandler(ResourceManagement* resourceManagement, QObject* parent = nullptr);

    void Handle(VelCmd* cmd) override;

signals:
    void Log(QString text, VelLog::MessageType type, bool msgBox);
    void KsCmdSignal(KsCmd* cmd);

private:
    ResourceManagement* resourceManagement;
};
