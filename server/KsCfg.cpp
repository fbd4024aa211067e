#include "server/KsCfg.h"

KsCfg::KsCfg(QObject* parent) : LoggingQObject(parent), karvo(this) {}

VelRes KsCfg::Load(bool client, quint16 netSettingsPort)
{
    VelRes res = client ? karvo.LoadClient() : karvo.LoadKarvo(netSettingsPort);
    if (res.HasError())
        emit Log(res.ToString(true), VelLog::CriticalError);
    return res;
}
