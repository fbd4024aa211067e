#pragma once

#include "base/LoggingQObject.h"
#include "base/VelPause.h"
#include "base/VelRes.h"
#include "server/KsPorts.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

class KsCfgNic;

// Client of the box's network-settings service on 127.0.0.1:4000 (the service
// port). Each exchange opens its own connection, sends one request, waits at
// most one second for the reply and closes the connection again.
//
// Wire format: each message is one QDataStream (version 17, big-endian) of
// QStrings and, in SetIpReply, one bool byte; there is no length prefix.
//   GetIp      "GetIp", interface name
//   GetIpReply "GetIpReply", address, subnet mask, gateway (dotted text)
//   SetIp      "SetIp", interface name, address, subnet mask, gateway
//   SetIpReply "SetIpReply", accepted
// A reply may arrive in several pieces: it is decoded only once it is whole.
//
// The exchange and its reply belong to the thread that calls GetIp or
// SetIpAddressThread, so that the client object may live on another thread.
// Exchanges started from several threads at once do not share any state. The
// client logs nothing itself; its Log reaches the owner through its parent.
class KsIpChangerIntf : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr quint16 ServicePort = KsPorts::kNetSettings;
    static constexpr int TimeoutMs = 1000;
    static constexpr int StreamVersion = 17;

    explicit KsIpChangerIntf(QObject* parent = nullptr, quint16 port = ServicePort);
    ~KsIpChangerIntf() override;

    // IpMgrConnectFailed when the service cannot be reached,
    // IpMgrCommunicateFailed when the request cannot be written, IpMgrNoReply
    // when no reply comes in time; the outputs are written only from a reply.
    VelRes GetIp(const QString& name, QHostAddress& address, QHostAddress& subnet, QHostAddress& gateway);

    // With a delay, schedules the change on the global thread pool and returns
    // true at once; otherwise returns SetIpAddressThread's answer. The client's
    // end cuts a delay short: the change then goes out at once.
    bool SetIpAddress(KsCfgNic* nic, const QHostAddress& address, const QHostAddress& subnet,
                      const QHostAddress& gateway, int delayMs);
    // True only when the service accepted the change; the NIC then holds the
    // new settings.
    bool SetIpAddressThread(KsCfgNic* nic, const QHostAddress& address, const QHostAddress& subnet,
                            const QHostAddress& gateway);

    // Settings of the last GetIpReply and flag of the last SetIpReply that
    // any exchange of this client received.
    QHostAddress getAddress() const;
    QHostAddress getSubnet() const;
    QHostAddress getGateway() const;
    bool getAccepted() const;

    // The codec of the messages above.
    enum class ReplyKind
    {
        Incomplete, // more bytes are needed
        Other,      // not a reply of this protocol
        GetIpReply,
        SetIpReply
    };
    struct Reply
    {
        QHostAddress address;
        QHostAddress subnet;
        QHostAddress gateway;
        bool accepted = false;
    };
    static QByteArray EncodeGetIp(const QString& name);
    static QByteArray EncodeSetIp(const QString& name, const QHostAddress& address,
                                  const QHostAddress& subnet, const QHostAddress& gateway);
    // consumed gets the bytes a GetIpReply or SetIpReply took, else 0.
    static ReplyKind DecodeReply(const QByteArray& bytes, Reply& reply, int& consumed);

private:
    struct Shared
    {
        explicit Shared(quint16 port) : port(port) {}
        const quint16 port; // of the service
        mutable QMutex lock;
        Reply last;      // under lock
        VelPause delays; // of the delayed changes; stopped by the client's end
    };

    enum class Outcome
    {
        NotConnected,
        WriteFailed,
        TimedOut,
        Replied
    };
    // One exchange: connect, send request, wait for a reply of the kind wanted.
    static Outcome Exchange(quint16 port, const QByteArray& request, ReplyKind wanted, Reply& reply);
    static bool ChangeSettings(const std::shared_ptr<Shared>& state, KsCfgNic* nic, quint64 nicSerial,
                               const QString& name, const QHostAddress& address, const QHostAddress& subnet,
                               const QHostAddress& gateway);

    // Shared with delayed changes, which may outlive the client.
    std::shared_ptr<Shared> shared;
};
