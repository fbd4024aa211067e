#pragma once

#include "base/KsCmd.h"

#include <QHostAddress>
#include <QString>
#include <QUuid>

// Connects a user's client to a session, hands a session in use to a new client (reconnect)
// or releases it; the first flag set of connect, disconnect and reconnect is run. userName
// must be a user that holds a live connection from the calling client (ipAddress).
class RmCmdSessionUse : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::RmCmdSessionUse);

    RmCmdSessionUse() : KsCmd(kType, 0) {}
    void ToString(QString& text) const override;

    quint32 getSessionUuid() const { return sessionUuid; }
    void setSessionUuid(quint32 value) { sessionUuid = value; }
    QString getUserName() const { return userName; }
    void setUserName(const QString& value) { userName = value; }
    bool getConnect() const { return connect; }
    void setConnect(bool value) { connect = value; }
    bool getDisconnect() const { return disconnect; }
    void setDisconnect(bool value) { disconnect = value; }
    bool getReconnect() const { return reconnect; }
    void setReconnect(bool value) { reconnect = value; }
    QString getClientName() const { return clientName; }
    void setClientName(const QString& value) { clientName = value; }
    QUuid getClientUuid() const { return clientUuid; }
    void setClientUuid(const QUuid& value) { clientUuid = value; }
    // The calling client's address as the RPC's gRPC context gives it: the user connection of
    // userName is looked up from it, and the session's notifications go to it.
    QHostAddress getIpAddress() const { return ipAddress; }
    void setIpAddress(const QHostAddress& value) { ipAddress = value; }
    quint16 getIrqPort() const { return irqPort; }
    void setIrqPort(quint16 value) { irqPort = value; }
    // The caller's string, which receives the session's target folder after a connect; not
    // owned.
    QString* getTargetFolder() const { return targetFolder; }
    void setTargetFolder(QString* value) { targetFolder = value; }

private:
    quint32 sessionUuid = 0;
    QString userName;
    bool connect = false;
    bool disconnect = false;
    bool reconnect = false;
    QString clientName;
    QUuid clientUuid;
    QHostAddress ipAddress;
    quint16 irqPort = 0;
    QString* targetFolder = nullptr;
};
