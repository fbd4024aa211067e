#pragma once

#include "base/KsCmd.h"
#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "probes/ProbesNotifyIntf.h"
#include "services/KsNotifyIntf.h"

#include <QHostAddress>
#include <QList>
#include <QMutex>

#include <functional>
#include <memory>

class HwMsgGenericMsg;
class ResourceManagement;

// Client notifications: one notification channel (a gRPC client channel with a zelGrpc
// stub) per client address and notification port that enabled notifications, each with
// the unit links routed to it. Entered from the management queue worker, the thread pool,
// the main thread and the capture and link threads: the channel list has a lock, which
// is not held during a call, and every call ends after kCallTimeoutMs at the latest, so a
// client that stopped answering holds up its caller for that long and no longer.
//
// It plays the server's notification role (KsNotifyIntf) for the management engine's
// commands, and tells the clients what resource management and the probe interface report.
class KsIrq : public LoggingQObject, public ProbesNotifyIntf, public KsNotifyIntf
{
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 2000;

    // The unit link bound to a logical unit: true and its uuid, or false for none.
    using UnitLinkResolver = std::function<bool(quint32 logicalUnitUuid, quint32& unitLinkUuid)>;

    explicit KsIrq(QObject* parent = nullptr);
    ~KsIrq() override;

    void setResourceManagement(ResourceManagement* value) { resourceManagement = value; }
    // Set by whoever knows the logical units' links; without one no logical unit has a link.
    void setUnitLinkResolver(UnitLinkResolver value);

    VelRes EnableIrq(bool enable, const QHostAddress& address, quint16 port) override;
    void SetIrqRouting(bool enable, const QHostAddress& address, quint16 port, const QList<quint32>& uuids);
    VelRes SendIpLinkState(quint32 logicalUnitUuid, bool linkUp);
    VelRes SendIpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid, bool ecoCompatible,
                      bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid, quint32 projectEcoId);
    VelRes SendHwUnitMsg(HwMsgGenericMsg* msg) override;
    VelRes SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid,
                   quint32 irqSource) override;
    VelRes SendIrqToAddress(const QHostAddress& address, quint16 port, quint32 irqSource);
    VelRes SendUsbProbeEvent(bool attached, bool detached, const QString& name, quint32 vendorId,
                             quint32 productId) override;

    // KsNotifyIntf, by the names of the role; EnableIrq and SendIrq above are the role's too.
    VelRes IrqRouting(bool enable, const QHostAddress& address, quint16 port,
                      const QList<quint32>& uuids) override;
    VelRes SendIrqTo(const QHostAddress& address, quint16 port, quint32 source) override;
    VelRes IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid, bool ecoCompatible,
                  bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid,
                  quint32 projectEcoId) override;
    VelRes IpLinkState(quint32 logicalUnitUuid, bool linkUp) override;

    int ChannelCount() const;
    QList<quint32> RoutingOf(const QHostAddress& address, quint16 port) const;

private:
    struct Channel;
    using ChannelPtr = std::shared_ptr<Channel>;

    // The channels in list order, copied under the lock; a channel stays alive while a
    // call on it runs even when it is disabled meanwhile.
    QList<ChannelPtr> Channels() const;
    QList<ChannelPtr> ChannelsRouting(quint32 unitLinkUuid) const;
    bool UnitLinkOf(quint32 logicalUnitUuid, quint32& unitLinkUuid) const;
    QList<ChannelPtr> ChannelsRoutingLogicalUnit(quint32 logicalUnitUuid) const;
    static VelRes NotRoutedWarning(quint32 logicalUnitUuid);
    static void AddCallError(VelRes& res);

    ResourceManagement* resourceManagement = nullptr;
    mutable QMutex mutex; // guards channels (the list and each channel's uuids) and resolver
    QList<ChannelPtr> channels;
    UnitLinkResolver resolver;
};
