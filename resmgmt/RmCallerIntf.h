#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// One user connection (ConnectUser) of a client, as the management service recorded it.
struct RmCallerConnection
{
    quint32 uuid = 0;
    QString userName;
    bool administrator = false;
};

// Who a command comes from. The session, project-file and shut-down commands name the
// calling client by the address its gRPC context gives (never by a request field); what that
// client may do follows from the user connections it holds when the command runs. The
// management engine implements it over its service's connection records and the accounts.
// Called on the management engine's queue worker.
class RmCallerIntf
{
public:
    // The live connections that the client at this address opened, oldest first.
    virtual QList<RmCallerConnection> ConnectionsOf(const QHostAddress& peer) const = 0;
    // False once the connection has been closed (DisconnectUser).
    virtual bool IsLive(quint32 connectionUuid) const = 0;

protected:
    ~RmCallerIntf() = default;
};
