/*
 * Declares the notification calls as pure virtual functions without state, so that callers depend
 * on neither gRPC nor the channel list behind them. Each call reports its outcome through the
 * returned VelRes.
 */
#pragma once

#include "base/VelRes.h"

#include <QHostAddress>
#include <QList>
#include <QString>

// The server's role for the client notifications.
class KsNotifyIntf
{
public:
    virtual ~KsNotifyIntf() = default;

    virtual VelRes EnableIrq(bool enable, const QHostAddress& address, quint16 port) = 0;
    virtual VelRes IrqRouting(bool enable, const QHostAddress& address, quint16 port,
                              const QList<quint32>& uuids) = 0;
    // Reaches its clients through the unit link routed to them, so it names no address; SendIrqTo
    // names one client directly.
    virtual VelRes SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid,
                           quint32 source) = 0;
    virtual VelRes SendIrqTo(const QHostAddress& address, quint16 port, quint32 source) = 0;
    virtual VelRes IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid,
                          bool ecoCompatible, bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid,
                          quint32 projectEcoId) = 0;
    virtual VelRes IpLinkState(quint32 logicalUnitUuid, bool linkUp) = 0;
};
