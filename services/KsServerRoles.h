#pragma once

class KsAccountsIntf;
class KsNicsIntf;
class KsNotifyIntf;
class KsPortsIntf;
class KsUsbProbesIntf;

// The roles of the top server object that the server's own commands reach, each on its own:
// the management engine's command handler takes each command to the role it belongs to. A
// role left null takes no commands (they go on down the chain).
struct KsServerRoles
{
    KsPortsIntf* ports = nullptr;
    KsAccountsIntf* accounts = nullptr;
    KsNicsIntf* nics = nullptr;
    KsNotifyIntf* notify = nullptr;
    KsUsbProbesIntf* usbProbes = nullptr;

    // Every role played by one object.
    template <typename Server> static KsServerRoles Of(Server* server)
    {
        return KsServerRoles{server, server, server, server, server};
    }
};
