#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

// Which client address opened which user connection, and for which user. The management
// service records every connection that ConnectUser answers and drops it on DisconnectUser,
// and accepts the calls that change accounts, interfaces, sessions or the server's life only
// from an address that holds a connection. Called from the gRPC threads and the management
// engine's worker; one lock guards the table.
class KsPeerConnections
{
public:
    struct Connection
    {
        quint32 uuid = 0;
        QHostAddress peer;
        QString userName;
    };

    void Add(quint32 uuid, const QHostAddress& peer, const QString& userName = QString());
    void Remove(quint32 uuid);
    bool HasPeer(const QHostAddress& peer) const;
    // The address that opened the connection; the null address for an unknown uuid.
    QHostAddress PeerOf(quint32 uuid) const;
    // The connections that the address opened, in uuid order (the order they were made in).
    QList<Connection> ConnectionsOf(const QHostAddress& peer) const;

private:
    mutable QMutex mutex; // guards connections
    QMap<quint32, Connection> connections;
};
