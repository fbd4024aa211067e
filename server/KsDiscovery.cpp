/*
 * Answers discovery requests that arrive by UDP or TCP on one request port. A datagram must hold a
 * whole request, while TCP bytes gather per connection in tcpPending until RequestLength finds
 * one; both paths then meet in HandleRequest with the stream just past the tag. There the version,
 * command and wanted address are checked and the reply is built from the configuration. Requests
 * that fail these checks go through DropMalformed, whose timer limits the log lines. The slots
 * rely on an event loop in the object's thread.
 */
#include "server/KsDiscovery.h"

#include "server/KsCfgKarvo.h"
#include "server/KsCfgNic.h"

#include <QDataStream>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

const QUuid KsDiscovery::RequestTag("{5426409a-2660-11eb-adc1-0242ac120002}");
const QUuid KsDiscovery::ReplyTag("{6eee098a-2660-11eb-adc1-0242ac120002}");

namespace {

const char* const ProtocolVersion = "1.0";
constexpr int UdpRequestStreamVersion = 17;
// Requests are a few dozen bytes; more than this without a whole request is
// not a client of ours.
constexpr int MaxPendingTcpBytes = 1024;

QHostAddress ToIPv4(const QHostAddress& address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

} // namespace

KsDiscovery::KsDiscovery(KsCfgKarvo* cfg, QObject* parent, quint16 requestPort, quint16 replyPort)
    : LoggingQObject(parent), cfg(cfg), replyPort(replyPort)
{
    udpSocket = new QUdpSocket(this);
    // A failed bind is not fatal: the TCP side still starts, and isUdpBound tells the owner.
    if (udpSocket->bind(QHostAddress::AnyIPv4, requestPort))
        connect(udpSocket, &QUdpSocket::readyRead, this, &KsDiscovery::UdpReadPendingDatagrams);

    tcpServer = new QTcpServer(this);
    connect(tcpServer, &QTcpServer::newConnection, this, &KsDiscovery::TcpNewConnection);
    tcpServer->listen(QHostAddress::Any, requestPort);

    malformedWindow = new QTimer(this);
    malformedWindow->setSingleShot(true);
    connect(malformedWindow, &QTimer::timeout, this, &KsDiscovery::MalformedWindowEnded);
}

bool KsDiscovery::isUdpBound() const
{
    return udpSocket->state() == QAbstractSocket::BoundState;
}

bool KsDiscovery::isTcpListening() const
{
    return tcpServer->isListening();
}

QByteArray KsDiscovery::BuildReply(qint32 command) const
{
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    out.setVersion(ReplyStreamVersion);
    // The version is wrapped in a QString because QDataStream writes a plain char pointer in
    // another encoding, which a reader expecting a QString could not decode.
    out << ReplyTag << QString(ProtocolVersion) << command << *cfg;
    return reply;
}

void KsDiscovery::UdpReadPendingDatagrams()
{
    // Read until empty: Qt does not signal readyRead again for later datagrams while one is left
    // unread.
    while (udpSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udpSocket->receiveDatagram();
        HandleDatagram(datagram.data(), Peer{ToIPv4(datagram.senderAddress()), nullptr});
    }
}

void KsDiscovery::HandleDatagram(const QByteArray& data, const Peer& peer)
{
    QDataStream in(data);
    in.setVersion(UdpRequestStreamVersion);
    QUuid tag;
    in >> tag;
    // Datagrams without our tag are ignored without a log line, so foreign traffic does not use up
    // the malformed-request window.
    if (in.status() == QDataStream::Ok && tag == RequestTag)
        HandleRequest(in, peer);
}

void KsDiscovery::TcpNewConnection()
{
    while (QTcpSocket* socket = tcpServer->nextPendingConnection()) {
        tcpSocket = socket;
        connect(socket, &QTcpSocket::disconnected, this, &KsDiscovery::TcpDisconnected);
        connect(socket, &QTcpSocket::readyRead, this, &KsDiscovery::TcpReadyRead);
    }
}

void KsDiscovery::TcpDisconnected()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    tcpPending.remove(socket);
    // An older connection may close while a newer one is remembered; only the remembered one may
    // clear the pointer.
    if (tcpSocket == socket)
        tcpSocket = nullptr;
    // The socket is still emitting its signal here, so it must be deleted later, from the event
    // loop.
    socket->deleteLater();
}

int KsDiscovery::RequestLength(const QByteArray& bytes)
{
    // TCP requests are read with the stream's default version; the request's
    // types encode alike in every version.
    QDataStream in(bytes);
    QUuid tag;
    QString version;
    qint32 command = 0;
    in >> tag;
    if (in.status() == QDataStream::Ok && tag != RequestTag)
        return -1;
    in >> version;
    if (in.status() == QDataStream::Ok && version != QLatin1String(ProtocolVersion))
        return int(in.device()->pos()); // handled (and dropped) on its own
    in >> command;
    if (in.status() == QDataStream::Ok && command == 2) {
        QHostAddress wanted;
        in >> wanted;
    }
    // A stream keeps its first error, so this one check covers the reads above. A command 1
    // request takes 16 + 10 + 4 = 30 bytes; with 29 of them the command read runs past the end and
    // the result is 0.
    if (in.status() == QDataStream::ReadPastEnd)
        return 0;
    if (in.status() != QDataStream::Ok)
        return -1;
    return int(in.device()->pos());
}

void KsDiscovery::TcpReadyRead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    QByteArray& pending = tcpPending[socket];
    pending.append(socket->readAll());
    while (!pending.isEmpty()) {
        const int length = RequestLength(pending);
        // Clearing drops the bytes but leaves the connection open, and the next bytes to arrive
        // are read as the start of a new request.
        if (length < 0 || (length == 0 && pending.size() > MaxPendingTcpBytes)) {
            pending.clear();
            break;
        }
        if (length == 0)
            break;
        const QByteArray request = pending.left(length);
        pending.remove(0, length);
        // The tag was already checked by RequestLength; it is read again only to place the stream
        // where HandleRequest expects it.
        QDataStream in(request);
        QUuid tag;
        in >> tag;
        HandleRequest(in, Peer{ToIPv4(socket->peerAddress()), socket});
    }
}

void KsDiscovery::HandleRequest(QDataStream& in, const Peer& peer)
{
    QString version;
    qint32 command = 0;
    QHostAddress wanted;
    in >> version;
    if (in.status() == QDataStream::Ok && version == QLatin1String(ProtocolVersion))
        in >> command;
    if (in.status() == QDataStream::Ok && command == 2)
        in >> wanted;
    if (in.status() != QDataStream::Ok || version != QLatin1String(ProtocolVersion)) {
        DropMalformed("Dropped a discovery request that is cut short or of another protocol version.",
                      VelLog::Warning);
        return;
    }
    if (command != 1 && command != 2) {
        DropMalformed(QString("Received unkown discovery command %1.").arg(command), VelLog::CriticalError);
        return;
    }

    emit Log("Received server discovery request.", VelLog::Info);
    if (command == 1) {
        // Command 1 is answered by UDP even when it was asked over TCP.
        if (!SendUdp(BuildReply(1), peer.address))
            emit Log("Failed to send broadcast reply.", VelLog::CriticalError);
        return;
    }
    if (!cfg->FindNicByAddress(wanted))
        return;
    const QByteArray reply = BuildReply(2);
    // A UDP requester that also holds the TCP connection gets its reply there, as it
    // would for a request sent over TCP.
    QTcpSocket* tcp = peer.tcp;
    // Only the last accepted connection is considered, so a UDP requester whose connection is an
    // older one gets its reply by UDP.
    if (!tcp && tcpSocket && ToIPv4(tcpSocket->peerAddress()) == peer.address)
        tcp = tcpSocket;
    if (tcp) {
        tcp->write(reply);
    } else if (!SendUdp(reply, peer.address)) {
        emit Log("Failed to send targetted reply.", VelLog::CriticalError);
    }
}

void KsDiscovery::DropMalformed(const QString& text, VelLog::MessageType type)
{
    // With the default interval, a first bad request at 0 s is logged at once; five more before 10
    // s only raise the counter and appear as one line at 10 s.
    if (malformedWindow->isActive()) {
        ++malformedDropped;
        return;
    }
    emit Log(text, type);
    malformedWindow->start(malformedIntervalMs);
}

void KsDiscovery::MalformedWindowEnded()
{
    // A quiet window is not restarted, so the next malformed request is again logged at once.
    if (malformedDropped == 0)
        return;
    emit Log(QString("Dropped %1 more malformed discovery requests in the last %2 s.")
                 .arg(malformedDropped)
                 .arg(malformedIntervalMs / 1000.0),
             VelLog::Warning);
    malformedDropped = 0;
    malformedWindow->start(malformedIntervalMs);
}

// Sends from a temporary socket, so the reply's source port is not the request port. True only
// when the whole reply was handed over as one datagram.
bool KsDiscovery::SendUdp(const QByteArray& reply, const QHostAddress& to)
{
    QUdpSocket socket;
    return socket.writeDatagram(reply, to, replyPort) == reply.size();
}
