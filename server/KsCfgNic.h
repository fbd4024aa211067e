#pragma once

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>

class KsUserConnection;
class QDataStream;

// One network interface of the server with the user connections made through
// it. The address, subnet and gateway may be changed by a delayed address
// change on a thread-pool thread while other threads read them, so they are
// guarded by the record's own lock; name and fixed never change. The
// connection list belongs to the management engine's worker thread.
class KsCfgNic
{
public:
    KsCfgNic(const QString& name, const QHostAddress& address, const QHostAddress& subnet,
             const QHostAddress& gateway, bool fixed);
    ~KsCfgNic();
    KsCfgNic(const KsCfgNic&) = delete;
    KsCfgNic& operator=(const KsCfgNic&) = delete;

    QString getName() const { return name; }
    QHostAddress getAddress() const;
    QHostAddress getSubnet() const;
    QHostAddress getGateway() const;
    bool getFixed() const { return fixed; }
    void setAddress(const QHostAddress& value);
    void setSubnet(const QHostAddress& value);
    void setGateway(const QHostAddress& value);

    // Identifies this record among all records ever created in the process;
    // never reused, unlike the record's address in memory.
    quint64 getSerial() const { return serial; }
    // Stores new settings in the record with that pointer and serial if it
    // still exists; false when it has been deleted in the meantime. Used by
    // address changes that complete after a delay, when the configuration
    // they started from may have been rebuilt.
    static bool UpdateIfAlive(KsCfgNic* nic, quint64 serial, const QHostAddress& address,
                              const QHostAddress& subnet, const QHostAddress& gateway);

    void AddConnection(KsUserConnection* connection);
    // Removes and deletes the connection; false when this NIC does not hold it.
    bool RemoveConnection(KsUserConnection* connection);
    KsUserConnection* FindConnection(quint32 uuid) const;
    void AppendConnections(QList<KsUserConnection*>& list) const;
    QList<KsUserConnection*> ConnectionsOfUser(const QString& userName) const;
    bool HasUser(const QString& userName) const;
    int CountConnections() const { return connections.size(); }
    const QList<KsUserConnection*>& getConnections() const { return connections; }

private:
    const QString name;
    mutable QMutex lock; // guards address, subnet and gateway
    QHostAddress address;
    QHostAddress subnet;
    QHostAddress gateway;
    const bool fixed;
    QList<KsUserConnection*> connections;
    const quint64 serial;
};

// Name, address, subnet, gateway, then "fixed" or "changeable". The stream's
// version is its owner's.
QDataStream& operator<<(QDataStream& out, const KsCfgNic& nic);
