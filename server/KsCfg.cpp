/*
 * Loads the server configuration through the KsCfgKarvo member and carries out address changes
 * through the service client. Load comes first, because an address change looks the interface up
 * in the list that it fills.
 */
#include "server/KsCfg.h"

#include "common/KsErrorCodes.h"
#include "server/KsIpChangerIntf.h"

KsCfg::KsCfg(QObject* parent) : LoggingQObject(parent), karvo(this) {}

VelRes KsCfg::Load(bool client, quint16 netSettingsPort)
{
    VelRes res = client ? karvo.LoadClient() : karvo.LoadKarvo(netSettingsPort);
    if (res.HasError())
        emit Log(res.ToString(true), VelLog::CriticalError);
    return res;
}

QList<KsCfgNic*>* KsCfg::GetNicList()
{
    return karvo.getNicList();
}

VelRes KsCfg::ChangeNicAddress(const QString& nicName, const QHostAddress& address,
                               const QHostAddress& subnet, const QHostAddress& gateway, qint32 delay)
{
    VelRes res;
    QHostAddress currentAddress, currentSubnet, currentGateway;
    // The query serves only as a check that the service knows the interface; the settings it
    // returns are not used.
    if (ipChanger)
        res.Append(ipChanger->GetIp(nicName, currentAddress, currentSubnet, currentGateway));
    KsCfgNic* nic = karvo.FindNicByName(nicName);
    if (res.HasError() || !nic || !ipChanger) {
        res.AddError(KsErr::NetNicNotFound);
        return res;
    }
    if (!ipChanger->SetIpAddress(nic, address, subnet, gateway, delay))
        res.AddError(KsErr::NetIpAddressChangeFailed);
    return res;
}
