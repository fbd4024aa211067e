#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>

// Which client address opened which user connection. The management service records every
// connection that ConnectUser answers and drops it on DisconnectUser, and accepts the
// calls that change accounts, interfaces or the server's life only from an address that
// holds a connection. Called from the gRPC threads; one lock guards the table.
class KsPeerConnections
{
public:
    void Add(quint32 uuid, const QHostAddress& peer);
    void Remove(quint32 uuid);
    bool HasPeer(const QHostAddress& peer) const;
    // The address that opened the connection; the null address for an unknown uuid.
    QHostAddress PeerOf(quint32 uuid) const;

private:
    mutable QMutex mutex; // guards peers
    QHash<quint32, QHostAddress> peers;
};
