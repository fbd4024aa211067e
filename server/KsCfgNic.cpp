/*
 * Keeps one network interface's settings and its connections, and lets a late address change find
 * out whether its record still exists. Each record enters a process-wide registry on construction
 * and leaves it on destruction; UpdateIfAlive looks there before it touches the record. Two locks
 * are involved: one for the registry, and one in each record for its settings.
 */
#include "server/KsCfgNic.h"

#include "server/KsUserConnection.h"

#include <QDataStream>
#include <QHash>

#include <atomic>

namespace {

// Records alive now, by pointer, with their serials.
QMutex& registryLock()
{
    static QMutex mutex;
    return mutex;
}

// To be used only with registryLock held.
QHash<const KsCfgNic*, quint64>& registry()
{
    static QHash<const KsCfgNic*, quint64> nics;
    return nics;
}

quint64 nextSerial()
{
    // Counts up before returning, so the first serial is 1 and 0 is never given out.
    static std::atomic<quint64> counter{0};
    return ++counter;
}

} // namespace

KsCfgNic::KsCfgNic(const QString& name, const QHostAddress& address, const QHostAddress& subnet,
                   const QHostAddress& gateway, bool fixed)
    : name(name), address(address), subnet(subnet), gateway(gateway), fixed(fixed), serial(nextSerial())
{
    // Registered last, when all members are set, so that a record found in the registry is
    // complete.
    QMutexLocker registered(&registryLock());
    registry().insert(this, serial);
}

KsCfgNic::~KsCfgNic()
{
    {
        // Leaves the registry before anything is torn down, and waits here while an update is
        // running. The block releases the lock before the connections are deleted.
        QMutexLocker registered(&registryLock());
        registry().remove(this);
    }
    qDeleteAll(connections);
}

QHostAddress KsCfgNic::getAddress() const
{
    QMutexLocker locked(&lock);
    return address;
}

QHostAddress KsCfgNic::getSubnet() const
{
    QMutexLocker locked(&lock);
    return subnet;
}

QHostAddress KsCfgNic::getGateway() const
{
    QMutexLocker locked(&lock);
    return gateway;
}

void KsCfgNic::setAddress(const QHostAddress& value)
{
    QMutexLocker locked(&lock);
    address = value;
}

void KsCfgNic::setSubnet(const QHostAddress& value)
{
    QMutexLocker locked(&lock);
    subnet = value;
}

void KsCfgNic::setGateway(const QHostAddress& value)
{
    QMutexLocker locked(&lock);
    gateway = value;
}

bool KsCfgNic::UpdateIfAlive(KsCfgNic* nic, quint64 serial, const QHostAddress& address,
                             const QHostAddress& subnet, const QHostAddress& gateway)
{
    // Held across the update so that the record cannot be destroyed halfway.
    QMutexLocker registered(&registryLock());
    // The pointer is only a key until the entry is found; it may refer to freed memory. The serial
    // catches reused memory: if record 3 was deleted and record 8 now has its address, an update
    // for serial 3 returns false.
    const auto it = registry().constFind(nic);
    if (it == registry().constEnd() || *it != serial)
        return false;
    // The order is registry lock first, then the record's; taking them the other way round
    // elsewhere could deadlock.
    QMutexLocker locked(&nic->lock);
    nic->address = address;
    nic->subnet = subnet;
    nic->gateway = gateway;
    return true;
}

// Takes ownership. A connection must not be added twice, since removal drops one entry and deletes
// the object that the other still points to.
void KsCfgNic::AddConnection(KsUserConnection* connection)
{
    connections.append(connection);
}

bool KsCfgNic::RemoveConnection(KsUserConnection* connection)
{
    // Only pointer values are compared, so a connection not held here is neither read nor deleted.
    if (!connections.removeOne(connection))
        return false;
    delete connection;
    return true;
}

KsUserConnection* KsCfgNic::FindConnection(quint32 uuid) const
{
    for (KsUserConnection* connection : connections)
        if (connection->getUuid() == uuid)
            return connection;
    return nullptr;
}

void KsCfgNic::AppendConnections(QList<KsUserConnection*>& list) const
{
    list.append(connections);
}

QList<KsUserConnection*> KsCfgNic::ConnectionsOfUser(const QString& userName) const
{
    QList<KsUserConnection*> found;
    for (KsUserConnection* connection : connections)
        if (connection->getUserName() == userName)
            found.append(connection);
    return found;
}

bool KsCfgNic::HasUser(const QString& userName) const
{
    for (const KsUserConnection* connection : connections)
        if (connection->getUserName() == userName)
            return true;
    return false;
}

QDataStream& operator<<(QDataStream& out, const KsCfgNic& nic)
{
    out << nic.getName() << nic.getAddress() << nic.getSubnet() << nic.getGateway()
        << QString(nic.getFixed() ? "fixed" : "changeable");
    return out;
}
