#pragma once

#include "base/KsCmd.h"

#include <QHostAddress>
#include <QList>

// Sets (enable) or clears the routing of unit-link notifications to one client. Resource
// management queues it as sessions are taken up and left; the server's command handler runs it.
class KsCmdIrqRouting : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdIrqRouting);

    KsCmdIrqRouting();
    void ToString(QString& text) const override;

    bool getEnable() const { return enable; }
    void setEnable(bool value) { enable = value; }
    const QHostAddress& getIpAddress() const { return ipAddress; }
    void setIpAddress(const QHostAddress& value) { ipAddress = value; }
    quint16 getIrqPort() const { return irqPort; }
    void setIrqPort(quint16 value) { irqPort = value; }
    const QList<quint32>& getUuids() const { return uuids; }
    void setUuids(const QList<quint32>& value) { uuids = value; }

private:
    bool enable = false;
    QHostAddress ipAddress;
    quint16 irqPort = 0;
    QList<quint32> uuids;
};
