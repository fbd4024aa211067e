#include "services/KsPeerConnections.h"

void KsPeerConnections::Add(quint32 uuid, const QHostAddress& peer)
{
    QMutexLocker lock(&mutex);
    peers.insert(uuid, peer);
}

void KsPeerConnections::Remove(quint32 uuid)
{
    QMutexLocker lock(&mutex);
    peers.remove(uuid);
}

bool KsPeerConnections::HasPeer(const QHostAddress& peer) const
{
    if (peer.isNull())
        return false;
    QMutexLocker lock(&mutex);
    for (auto it = peers.cbegin(); it != peers.cend(); ++it)
        if (it.value().isEqual(peer))
            return true;
    return false;
}

QHostAddress KsPeerConnections::PeerOf(quint32 uuid) const
{
    QMutexLocker lock(&mutex);
    return peers.value(uuid);
}
