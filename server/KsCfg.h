#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "server/KsCfgKarvo.h"
#include "server/KsPorts.h"

// The server configuration, rebuilt at every server start.
class KsCfg : public LoggingQObject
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

private:
    KsCfgKarvo karvo;
};
