/*
 * Gathers ports, users, network interfaces, notifications and the USB probe into one abstract
 * interface without state, so that a caller needs none of the classes that do the work. Outcomes
 * come back as VelRes, with a value in VelResV where there is one, while the USB queries fill
 * reference parameters.
 */
#pragma once

#include "base/VelRes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

// Forward declarations are enough, as these types appear only behind pointers here.
class KsCfgNic;
class KsKeepAlive;
class KsUserAccounts;
class ResourceManagement;

// The operations of the top server object that the server's own commands reach. The
// management engine and its command handler know the server only through this interface.
class KsServerIntf
{
public:
    virtual ~KsServerIntf() = default;

    virtual ResourceManagement* getResourceManagement() const = 0;
    virtual KsKeepAlive* getKeepAlive() const = 0;

    // Capture ports and their hardware-unit engines.
    virtual VelResV<quint16> GetFreePortNr(quint32 sessionUuid) = 0;
    // Takes no session uuid, unlike the function of the same name in KsPortsIntf, so an override
    // of one does not override the other.
    virtual VelRes ReleasePortNr(quint16 port) = 0;

    // User connections and accounts.
    virtual VelResV<quint32> ConnectUser(const QString& userName, const QByteArray& password,
                                         const QHostAddress& ipAddress, quint16 portNr) = 0;
    // Takes the connection's uuid, the value type that ConnectUser returns, not a user name.
    virtual VelRes DisconnectUser(quint32 uuid) = 0;
    // Full name comes before user name and both are QString, so swapped arguments still compile.
    virtual VelRes AddUser(const QString& fullName, const QString& userName, const QByteArray& password,
                           qint32 role, const QString& emailAddress) = 0;
    // Has no password parameter; a password is changed through ChangePassword, which takes the
    // current one too.
    virtual VelRes EditUser(const QString& fullName, const QString& userName, qint32 role,
                            const QString& emailAddress) = 0;
    virtual VelRes DeleteUser(const QString& userName) = 0;
    virtual VelRes ChangePassword(const QString& userName, const QByteArray& password,
                                  const QByteArray& newPassword) = 0;
    virtual KsUserAccounts* GetUsersInfo() = 0;

    // Network interfaces.
    virtual QList<KsCfgNic*>* GetNicList() = 0;
    virtual VelRes ChangeNicAddress(const QString& nicName, const QHostAddress& address,
                                    const QHostAddress& subnet, const QHostAddress& gateway,
                                    qint32 delay) = 0;

    // Client notifications.
    virtual VelRes EnableIrq(bool enable, const QHostAddress& address, quint16 port) = 0;
    virtual VelRes IrqRouting(bool enable, const QHostAddress& address, quint16 port,
                              const QList<quint32>& uuids) = 0;
    virtual VelRes SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid,
                           quint32 source) = 0;
    virtual VelRes SendIrqTo(const QHostAddress& address, quint16 port, quint32 source) = 0;
    virtual VelRes IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid,
                          bool ecoCompatible, bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid,
                          quint32 projectEcoId) = 0;
    virtual VelRes IpLinkState(quint32 logicalUnitUuid, bool linkUp) = 0;

    // USB probe.
    virtual VelRes UsbProbeAttached() = 0;
    virtual VelRes UsbProbeDetached() = 0;
    virtual VelRes UsbProbeAttachedAck() = 0;
    virtual VelRes UsbProbeDetachedAck() = 0;
    virtual bool GetUsbProbeState(bool& connected, bool& inUse, QString& name, quint32& vendorId,
                                  quint32& productId) = 0;
    // Returns nothing, so the caller cannot learn of a failure here and should initialize the five
    // variables before the call.
    virtual void GetUsbProbeInfo(QString& serialNumber, quint32& fpgaRevision, quint32& fpgaBuild,
                                 bool& isPageFactory, bool& isPageGolden) = 0;
    virtual VelRes ProgramFlash(quint32 target, bool start, bool last, quint32 address,
                                const QByteArray& data) = 0;
};
