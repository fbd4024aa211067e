#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"

#include <QHostAddress>
#include <QList>

class HwMsgGenericMsg;
class ResourceManagement;

// Client notifications. This form keeps no notification channel yet (EnableIrq is not
// served), so every notification finds no client: the operations that must reach one
// client report that with a warning entry, the others send to nobody.
class KsIrq : public LoggingQObject
{
    Q_OBJECT
public:
    explicit KsIrq(QObject* parent = nullptr);

    void setResourceManagement(ResourceManagement* value) { resourceManagement = value; }

    void Enable(bool enable, const QHostAddress& address, quint16 port);
    void SetIrqRouting(bool enable, const QHostAddress& address, quint16 port, const QList<quint32>& uuids);
    VelRes UsbProbeEvent(bool attached, bool detached, const QString& name, quint32 vendorId,
                         quint32 productId);
    VelRes SendHwUnitMsg(HwMsgGenericMsg* msg);
    VelRes SendIpLinkState(quint32 logicalUnitUuid, bool linkUp);
    VelRes SendIpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, quint32 ipUuid, bool ecoCompatible,
                      bool matchingEcoId, quint32 ecoId, quint32 projectIpUuid, quint32 projectEcoId);
    VelRes SendIrqTo(const QHostAddress& address, quint16 port, quint32 irqSource);
    VelRes SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 irqSource);

signals:
    void QueueCmdReq(KsCmd* cmd);

private:
    ResourceManagement* resourceManagement = nullptr;
};
