/*
 * A table of connections by uuid under one mutex; lookups return copies, so a caller can use them
 * after another thread has changed the table.
 */
#include "services/KsPeerConnections.h"

void KsPeerConnections::Add(quint32 uuid, const QHostAddress& peer, const QString& userName)
{
    QMutexLocker lock(&mutex);
    // A uuid that is already present gets the new peer and user name in place of the old.
    connections.insert(uuid, Connection{uuid, peer, userName});
}

void KsPeerConnections::Remove(quint32 uuid)
{
    QMutexLocker lock(&mutex);
    connections.remove(uuid);
}

bool KsPeerConnections::HasPeer(const QHostAddress& peer) const
{
    // Two null addresses compare as equal, so without this test a null peer would match a
    // connection recorded without an address.
    if (peer.isNull())
        return false;
    QMutexLocker lock(&mutex);
    for (const Connection& c : connections)
        if (c.peer.isEqual(peer))
            return true;
    return false;
}

QHostAddress KsPeerConnections::PeerOf(quint32 uuid) const
{
    QMutexLocker lock(&mutex);
    return connections.value(uuid).peer;
}

QList<KsPeerConnections::Connection> KsPeerConnections::ConnectionsOf(const QHostAddress& peer) const
{
    QList<Connection> found;
    if (peer.isNull())
        return found;
    QMutexLocker lock(&mutex);
    for (const Connection& c : connections)
        if (c.peer.isEqual(peer))
            found.append(c);
    return found;
}
