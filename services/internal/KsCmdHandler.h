#pragma once

#include "base/VelCmdHandler.h"
#include "services/KsServerRoles.h"

#include <QHostAddress>
#include <QStringList>

class RmCallerIntf;

// First handler of the management chain: carries out the server's own commands by calling
// the operations of the server's role that each command belongs to; runs on the management
// queue worker.
class KsCmdHandler : public VelCmdHandler
{
    Q_OBJECT
public:
    explicit KsCmdHandler(const KsServerRoles& roles, QObject* parent = nullptr);

    // Who the account changes come from; not owned. Without it they come from nobody.
    void setCallers(const RmCallerIntf* value) { callers = value; }

    void Handle(VelCmd* cmd) override;

private:
    // The users of the connections that the client at this address holds.
    QStringList CallerUsers(const QHostAddress& peer) const;
    // Each returns whether the command is one of its role's and was carried out.
    bool HandlePorts(VelCmd* cmd);
    bool HandleAccounts(VelCmd* cmd);
    bool HandleNics(VelCmd* cmd);
    bool HandleNotifications(VelCmd* cmd);
    bool HandleUsbProbes(VelCmd* cmd);

    KsServerRoles roles;
    const RmCallerIntf* callers = nullptr;
};
