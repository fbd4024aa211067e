/*
 * Carries one of four requests: get a free port, release a port, connect a user or disconnect one.
 * The four share the fields, and each uses only its own part of them. A new port or connection
 * comes back through the command's result if that is of the matching type; otherwise the value is
 * lost and the entries alone are kept.
 */
#pragma once

#include "base/KsCmd.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// A user connection or a capture port: the first set flag of getFreePortNr, releasePortNr, connect,
// disconnect.
class KsCmdUserConnection : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdUserConnection);

    KsCmdUserConnection();
    void ToString(QString& text) const override;

    const QString& getUserName() const { return userName; }
    void setUserName(const QString& value) { userName = value; }
    const QByteArray& getPassword() const { return password; }
    void setPassword(const QByteArray& value) { password = value; }
    bool getConnect() const { return connect; }
    void setConnect(bool value) { connect = value; }
    bool getDisconnect() const { return disconnect; }
    void setDisconnect(bool value) { disconnect = value; }
    bool getGetFreePortNr() const { return getFreePortNr; }
    void setGetFreePortNr(bool value) { getFreePortNr = value; }
    bool getReleasePortNr() const { return releasePortNr; }
    void setReleasePortNr(bool value) { releasePortNr = value; }
    const QHostAddress& getIpAddress() const { return ipAddress; }
    void setIpAddress(const QHostAddress& value) { ipAddress = value; }
    quint16 getPortNr() const { return portNr; }
    void setPortNr(quint16 value) { portNr = value; }
    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    quint32 getSessionUuid() const { return sessionUuid; }
    void setSessionUuid(quint32 value) { sessionUuid = value; }

private:
    QString userName;
    QByteArray password;
    bool connect = false;
    bool disconnect = false;
    bool getFreePortNr = false;
    bool releasePortNr = false;
    QHostAddress ipAddress;
    // The port to release, or the client's port that connect passes on with ipAddress.
    quint16 portNr = 0;
    // Used by disconnect alone, which passes no user name.
    quint32 linkUuid = 0;
    // The session for which getFreePortNr asks for a port.
    quint32 sessionUuid = 0;
};
