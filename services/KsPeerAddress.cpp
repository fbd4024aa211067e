/*
 * Splits the peer text at its colons and checks the part count, the family and the dotted address
 * in that order, returning at the first failure.
 */
#include "services/KsPeerAddress.h"

#include <QStringList>

VelResV<QHostAddress> PeerAddress(const QString& peer)
{
    VelResV<QHostAddress> res;
    const QStringList parts = peer.split(':', Qt::SkipEmptyParts);
    if (parts.size() != 3) {
        res.AddEntry(0x8000000c, QString("Received peer information : %1 is malformed.").arg(peer),
                     VelResEntry::Crititcal, true);
        return res;
    }
    if (parts[0] != QLatin1String("ipv4")) {
        res.AddEntry(0x8000000d, QString("Peer IP version '%1' is not supported.").arg(parts[0]),
                     VelResEntry::Crititcal, true);
        return res;
    }
    // Empty parts are dropped before counting, so "10..0.5" has three and is refused.
    if (parts[1].split('.', Qt::SkipEmptyParts).size() != 4) {
        res.AddEntry(0x8000000e, QString("Peer IP address '%1' is malformed.").arg(parts[1]),
                     VelResEntry::Crititcal, true);
        return res;
    }
    res.setValue(QHostAddress(parts[1]));
    return res;
}
