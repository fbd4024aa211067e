/*
 * Splits a peer text at its colons and checks part count, family and address form in that order,
 * returning at the first failure.
 */
#include "services/internal/KsPeerAddress.h"
#include "common/KsErrorCodes.h"

#include <QStringList>

VelResV<QHostAddress> PeerAddress(const QString& peer)
{
    VelResV<QHostAddress> res;
    // Empty parts are dropped before counting, so "ipv4::80" yields two parts and is malformed.
    // "unix:/tmp/x" also has two, so it fails here and not as an unsupported family.
    const QStringList parts = peer.split(':', Qt::SkipEmptyParts);
    if (parts.size() != 3) {
        res.AddEntry(KsErr::NetPeerInfoFormatInvalid,
                     QString("Received peer information : %1 is malformed.").arg(peer),
                     VelResEntry::Crititcal, true);
        return res;
    }
    if (parts[0] != QLatin1String("ipv4")) {
        res.AddEntry(KsErr::NetPeerIpVersionUnsupported,
                     QString("Peer IP version '%1' is not supported.").arg(parts[0]), VelResEntry::Crititcal,
                     true);
        return res;
    }
    if (parts[1].split('.', Qt::SkipEmptyParts).size() != 4) {
        res.AddEntry(KsErr::NetPeerIpAddressMalformed,
                     QString("Peer IP address '%1' is malformed.").arg(parts[1]), VelResEntry::Crititcal,
                     true);
        return res;
    }
    res.setValue(QHostAddress(parts[1]));
    return res;
}
