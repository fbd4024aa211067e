#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class KsKeepAlive;

// The server's role for its clients' sessions: capture ports with their hardware-unit
// engines, user connections, and the keep-alive watchdog that a connected client starts.
class KsPortsIntf
{
public:
    virtual ~KsPortsIntf() = default;

    virtual VelResV<quint16> GetFreePortNr(quint32 sessionUuid) = 0;
    // With a session uuid other than 0 only a port whose engine serves that session.
    virtual VelRes ReleasePortNr(quint16 port, quint32 sessionUuid) = 0;
    virtual VelResV<quint32> ConnectUser(const QString& userName, const QByteArray& password,
                                         const QHostAddress& ipAddress, quint16 portNr) = 0;
    virtual VelRes DisconnectUser(quint32 uuid) = 0;
    // Null before the management interface has started.
    virtual KsKeepAlive* getKeepAlive() const = 0;
};
