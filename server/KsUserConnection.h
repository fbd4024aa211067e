#pragma once

#include <QString>
#include <QtGlobal>

class KsCfgNic;

// One connected user, kept in the connection list of the network interface
// through which the user connected. The interface owns the record.
class KsUserConnection
{
public:
    KsUserConnection(quint32 uuid, KsCfgNic* nic, const QString& userName, quint16 portNr)
        : uuid(uuid), nic(nic), userName(userName), portNr(portNr)
    {
    }

    quint32 getUuid() const { return uuid; }
    KsCfgNic* getNic() const { return nic; }
    QString getUserName() const { return userName; }
    quint16 getPortNr() const { return portNr; }

private:
    quint32 uuid;
    KsCfgNic* nic;
    QString userName;
    quint16 portNr;
};
