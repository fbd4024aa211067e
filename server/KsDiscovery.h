#pragma once

#include "base/LoggingQObject.h"
#include "server/KsPorts.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QUuid>

class KsCfgKarvo;
class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

// Answers the clients' discovery requests on UDP and TCP port 61234 (the request port).
//
// Request: QUuid RequestTag, QString "1.0", qint32 command, and for command 2
// the QHostAddress of the server wanted. Reply (stream version 17): QUuid
// ReplyTag, QString "1.0", qint32 command, then the configuration (name,
// serial, NIC count as text, each NIC). Command 1 asks every server, command 2
// only the one with a NIC at that address.
//
// Replies go to the peer that asked: by UDP to its port 61235 (the reply port), or for
// a command 2 over its TCP connection when it has one. Lives on the main thread.
//
// Anyone can send to these ports, so a request that carries the tag but is cut short,
// of another version or of an unknown command is not answered and gets at most one log
// line per interval: the first at once, the count of the others when the interval ends.
class KsDiscovery : public LoggingQObject
{
    Q_OBJECT
public:
    static constexpr quint16 RequestPort = KsPorts::kDiscovery;
    static constexpr quint16 ReplyPort = KsPorts::kDiscoveryReply;
    static constexpr int ReplyStreamVersion = 17;
    static constexpr int MalformedLogIntervalMs = 10000;
    static const QUuid RequestTag;
    static const QUuid ReplyTag;

    KsDiscovery(KsCfgKarvo* cfg, QObject* parent, quint16 requestPort = RequestPort,
                quint16 replyPort = ReplyPort);

    bool isUdpBound() const;
    bool isTcpListening() const;

    // The reply bytes for a command, as sent.
    QByteArray BuildReply(qint32 command) const;

    // Tests shorten the interval of the malformed-request lines.
    void setMalformedLogInterval(int ms) { malformedIntervalMs = ms; }

private slots:
    void UdpReadPendingDatagrams();
    void TcpNewConnection();
    void TcpDisconnected();
    void TcpReadyRead();
    void MalformedWindowEnded();

private:
    // Where a request came from: its sender's IPv4 address and, when it came
    // over TCP, its connection.
    struct Peer
    {
        QHostAddress address;
        QTcpSocket* tcp = nullptr;
    };

    void HandleDatagram(const QByteArray& data, const Peer& peer);
    // Length of the request at the front of bytes; 0 while it is not whole,
    // -1 when the bytes cannot be a request of this protocol.
    static int RequestLength(const QByteArray& bytes);
    // in is positioned after the tag.
    void HandleRequest(QDataStream& in, const Peer& peer);
    bool SendUdp(const QByteArray& reply, const QHostAddress& to);
    void DropMalformed(const QString& text, VelLog::MessageType type);

    KsCfgKarvo* cfg;
    quint16 replyPort;
    QUdpSocket* udpSocket = nullptr;
    QTcpServer* tcpServer = nullptr;
    QPointer<QTcpSocket> tcpSocket;            // the last accepted connection while it is open
    QHash<QTcpSocket*, QByteArray> tcpPending; // bytes of a request not yet whole, per connection
    QTimer* malformedWindow = nullptr;         // runs while malformed requests are only counted
    int malformedDropped = 0;                  // counted in the running window
    int malformedIntervalMs = MalformedLogIntervalMs;
};
