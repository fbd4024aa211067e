#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "server/KsCfgKarvo.h"
#include "server/KsNicsIntf.h"
#include "server/KsPorts.h"

class KsIpChangerIntf;

// The server configuration, rebuilt at every server start. It plays the server's role for the
// network interfaces (KsNicsIntf), which it holds: their list, and an address change through
// the box's network-settings service.
class KsCfg : public LoggingQObject, public KsNicsIntf
{
    Q_OBJECT
public:
    explicit KsCfg(QObject* parent = nullptr);

    // Client mode: fixed name and serial and the loopback NIC. Box mode: the
    // configuration files and the NIC detection through the network-settings
    // service on netSettingsPort. A failing load is also logged, as a
    // critical error.
    VelRes Load(bool client, quint16 netSettingsPort = KsPorts::kNetSettings);

    KsCfgKarvo* getKarvo() { return &karvo; }
    const KsCfgKarvo* getKarvo() const { return &karvo; }

    // The client of the network-settings service; not owned, it outlives the configuration.
    void setIpChanger(KsIpChangerIntf* value) { ipChanger = value; }

    // KsNicsIntf, on the management engine's queue worker. Without the service's client an
    // address change finds no interface.
    QList<KsCfgNic*>* GetNicList() override;
    VelRes ChangeNicAddress(const QString& nicName, const QHostAddress& address, const QHostAddress& subnet,
                            const QHostAddress& gateway, qint32 delay) override;

private:
    KsCfgKarvo karvo;
    KsIpChangerIntf* ipChanger = nullptr;
};
