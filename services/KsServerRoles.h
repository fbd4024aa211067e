#pragma once

class KsAccountsIntf;
class KsKeepAlive;
class KsNicsIntf;
class KsNotifyIntf;
class KsPortsIntf;
class KsUsbProbesIntf;

// The roles that the server's own commands reach, each played by the part that owns its state:
// the capture ports by the map of hardware-unit engines, the accounts and connections by the
// accounts, the network interfaces by the configuration, the notifications by the client
// notifications, the USB probes by the probe interface; and the keep-alive watchdog. The
// management engine's command handler takes each command to the role it belongs to. A role
// left null takes no commands (they go on down the chain).
struct KsServerRoles
{
    KsPortsIntf* ports = nullptr;
    KsAccountsIntf* accounts = nullptr;
    KsNicsIntf* nics = nullptr;
    KsNotifyIntf* notify = nullptr;
    KsUsbProbesIntf* usbProbes = nullptr;
    KsKeepAlive* keepAlive = nullptr;

    // Every role but the watchdog played by one object (a test's).
    template <typename Player> static KsServerRoles Of(Player* player)
    {
        return KsServerRoles{player, player, player, player, player, nullptr};
    }
};
