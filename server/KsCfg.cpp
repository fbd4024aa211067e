#include "server/KsCfg.h"

KsCfg::KsCfg(QObject* parent) : LoggingQObject(parent), karvo(this) {}

VelRes KsCfg::Load(bool client)
{
    VelRes res = client ? karvo.LoadClient() : karvo.LoadKarvo();
    if (res.HasError())
        emit Log(res.ToString(true), VelLog::CriticalError);
    return res;
}
