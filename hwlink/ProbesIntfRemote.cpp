#include "hwlink/ProbesIntfRemote.h"

ProbesIntfRemote::ProbesIntfRemote(QObject* parent) : ProbesIntf(parent) {}

VelRes ProbesIntfRemote::Open()
{
    return VelRes();
}

void ProbesIntfRemote::Close() {}

VelRes ProbesIntfRemote::StartUp(KsStartup*)
{
    return VelRes();
}

KComIntf* ProbesIntfRemote::GetKComIntf(quint32)
{
    return nullptr;
}

VelRes ProbesIntfRemote::WriteFirmwarePage(quint32, bool, bool, quint32, const QByteArray&)
{
    return VelRes();
}
