/*
 * Carries either a request for the list of network interfaces or a new address setting for one of
 * them. KsCmdHandler tests getNicList first, so with both flags set no address is changed; with
 * neither set the command is left unhandled. The list comes back in the command's result, which
 * must be a VelResV<QList<KsCfgNic*>*> to receive it.
 */
#pragma once

#include "base/KsCmd.h"

#include <QHostAddress>
#include <QString>

// The server's network interfaces: list them or change one's address (delay in milliseconds).
class KsCmdNicManagement : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdNicManagement);

    KsCmdNicManagement();
    void ToString(QString& text) const override;

    bool getGetNicList() const { return getNicList; }
    void setGetNicList(bool value) { getNicList = value; }
    bool getChangeNicAddress() const { return changeNicAddress; }
    void setChangeNicAddress(bool value) { changeNicAddress = value; }
    const QString& getNicName() const { return nicName; }
    void setNicName(const QString& value) { nicName = value; }
    const QHostAddress& getAddress() const { return address; }
    void setAddress(const QHostAddress& value) { address = value; }
    const QHostAddress& getSubnet() const { return subnet; }
    void setSubnet(const QHostAddress& value) { subnet = value; }
    const QHostAddress& getGateway() const { return gateway; }
    void setGateway(const QHostAddress& value) { gateway = value; }
    qint32 getDelay() const { return delay; }
    void setDelay(qint32 value) { delay = value; }

private:
    bool getNicList = false;
    bool changeNicAddress = false;
    // KsCmdHandler uses this and the fields below for changeNicAddress only.
    QString nicName;
    QHostAddress address;
    QHostAddress subnet;
    QHostAddress gateway;
    qint32 delay = 0;
};
