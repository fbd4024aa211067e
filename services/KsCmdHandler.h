#pragma once

#include "base/VelCmdHandler.h"

class KsServerIntf;

// First handler of the management chain: carries out the server's own commands by calling
// the server object's operations; runs on the management queue worker.
class KsCmdHandler : public VelCmdHandler
{
    Q_OBJECT
public:
    KsCmdHandler(KsServerIntf* server, QObject* parent = nullptr);

    void Handle(VelCmd* cmd) override;

private:
    KsServerIntf* server;
};
