#include "hwlink/ProbesIntfRemote.h"

ProbesIntfRemote::ProbesIntfRemote(QObject* parent) : ProbesIntf(parent) {}

VelRes ProbesIntfRemote::WriteFirmwarePage(quint32, bool, bool, quint32, const QByteArray&)
{
    return VelRes();
}
