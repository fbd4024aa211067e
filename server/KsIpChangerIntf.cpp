#include "server/KsIpChangerIntf.h"

#include "common/KsErrorCodes.h"
#include "server/KsCfgNic.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThreadPool>

KsIpChangerIntf::KsIpChangerIntf(QObject* parent, quint16 port)
    : LoggingQObject(parent), shared(std::make_shared<Shared>(port))
{
}

KsIpChangerIntf::~KsIpChangerIntf()
{
    // A shut-down does not wait out a delay: the pool's thread sends the change now.
    shared->delays.Stop();
}

QByteArray KsIpChangerIntf::EncodeGetIp(const QString& name)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << QString("GetIp") << name;
    return bytes;
}

QByteArray KsIpChangerIntf::EncodeSetIp(const QString& name, const QHostAddress& address,
                                        const QHostAddress& subnet, const QHostAddress& gateway)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << QString("SetIp") << name << address.toString() << subnet.toString() << gateway.toString();
    return bytes;
}

KsIpChangerIntf::ReplyKind KsIpChangerIntf::DecodeReply(const QByteArray& bytes, Reply& reply, int& consumed)
{
    consumed = 0;
    QDataStream in(bytes);
    in.setVersion(StreamVersion);
    QString tag;
    in >> tag;
    if (in.status() == QDataStream::ReadPastEnd)
        return ReplyKind::Incomplete;
    if (in.status() != QDataStream::Ok)
        return ReplyKind::Other;
    ReplyKind kind = ReplyKind::Other;
    if (tag == QLatin1String("GetIpReply")) {
        QString address, subnet, gateway;
        in >> address >> subnet >> gateway;
        if (in.status() == QDataStream::Ok) {
            reply.address.setAddress(address);
            reply.subnet.setAddress(subnet);
            reply.gateway.setAddress(gateway);
        }
        kind = ReplyKind::GetIpReply;
    } else if (tag == QLatin1String("SetIpReply")) {
        bool accepted = false;
        in >> accepted;
        if (in.status() == QDataStream::Ok)
            reply.accepted = accepted;
        kind = ReplyKind::SetIpReply;
    }
    if (in.status() == QDataStream::ReadPastEnd)
        return ReplyKind::Incomplete;
    if (in.status() != QDataStream::Ok || kind == ReplyKind::Other)
        return ReplyKind::Other;
    consumed = int(in.device()->pos());
    return kind;
}

KsIpChangerIntf::Outcome KsIpChangerIntf::Exchange(quint16 port, const QByteArray& request, ReplyKind wanted,
                                                   Reply& reply)
{
    QTcpSocket socket;
    QByteArray pending;
    bool waiting = false;
    // Runs on this thread, inside the wait below: the socket is never touched
    // by another thread, and the reply needs no lock.
    connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        pending.append(socket.readAll());
        while (waiting && !pending.isEmpty()) {
            Reply decoded;
            int consumed = 0;
            const ReplyKind kind = DecodeReply(pending, decoded, consumed);
            if (kind == ReplyKind::Incomplete)
                return;
            if (kind == ReplyKind::Other) {
                // Without a length prefix nothing after foreign bytes can be
                // framed again.
                pending.clear();
                return;
            }
            pending.remove(0, consumed);
            if (kind == wanted) {
                reply = decoded;
                waiting = false;
            }
        }
    });
    socket.connectToHost(QString("127.0.0.1"), port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    if (!socket.waitForConnected(TimeoutMs))
        return Outcome::NotConnected;
    waiting = true;
    if (socket.write(request) == -1)
        return Outcome::WriteFailed;
    socket.flush();
    // Waiting on the socket itself reads the reply on any thread, one without a Qt event
    // dispatcher (a plain std::thread) too: readyRead runs the decoder above within the wait.
    // The wait ends with the reply, the time-out, or the peer gone before it answered. Nothing
    // else of the calling thread runs meanwhile: a queue worker is never re-entered here.
    QElapsedTimer waited;
    waited.start();
    while (waiting) {
        const qint64 left = TimeoutMs - waited.elapsed();
        if (left < 0 || !socket.waitForReadyRead(int(left)))
            break;
    }
    if (waiting)
        return Outcome::TimedOut;
    return Outcome::Replied;
}

VelRes KsIpChangerIntf::GetIp(const QString& name, QHostAddress& address, QHostAddress& subnet,
                              QHostAddress& gateway)
{
    VelRes res;
    Reply reply;
    switch (Exchange(shared->port, EncodeGetIp(name), ReplyKind::GetIpReply, reply)) {
    case Outcome::NotConnected:
        res.AddError(KsErr::IpMgrConnectFailed);
        break;
    case Outcome::WriteFailed:
        res.AddError(KsErr::IpMgrCommunicateFailed);
        break;
    case Outcome::TimedOut:
        // The outputs keep their values, so the caller must not take them as
        // the interface's settings.
        res.AddError(KsErr::IpMgrNoReply);
        break;
    case Outcome::Replied: {
        address = reply.address;
        subnet = reply.subnet;
        gateway = reply.gateway;
        QMutexLocker locked(&shared->lock);
        shared->last.address = reply.address;
        shared->last.subnet = reply.subnet;
        shared->last.gateway = reply.gateway;
        break;
    }
    }
    return res;
}

bool KsIpChangerIntf::SetIpAddress(KsCfgNic* nic, const QHostAddress& address, const QHostAddress& subnet,
                                   const QHostAddress& gateway, int delayMs)
{
    if (delayMs == 0)
        return SetIpAddressThread(nic, address, subnet, gateway);
    // The task keeps the NIC's name and serial rather than trusting the
    // pointer: by the time it runs, the configuration may have been rebuilt.
    const std::shared_ptr<Shared> state = shared;
    const quint64 serial = nic->getSerial();
    const QString name = nic->getName();
    const QList<QHostAddress> addresses{address, subnet, gateway};
    QThreadPool::globalInstance()->start([state, nic, serial, name, addresses, delayMs] {
        if (delayMs > 0)
            state->delays.Wait(std::chrono::milliseconds(delayMs));
        ChangeSettings(state, nic, serial, name, addresses[0], addresses[1], addresses[2]);
    });
    return true;
}

bool KsIpChangerIntf::SetIpAddressThread(KsCfgNic* nic, const QHostAddress& address,
                                         const QHostAddress& subnet, const QHostAddress& gateway)
{
    return ChangeSettings(shared, nic, nic->getSerial(), nic->getName(), address, subnet, gateway);
}

bool KsIpChangerIntf::ChangeSettings(const std::shared_ptr<Shared>& state, KsCfgNic* nic, quint64 nicSerial,
                                     const QString& name, const QHostAddress& address,
                                     const QHostAddress& subnet, const QHostAddress& gateway)
{
    Reply reply;
    if (Exchange(state->port, EncodeSetIp(name, address, subnet, gateway), ReplyKind::SetIpReply, reply) !=
        Outcome::Replied)
        return false;
    {
        QMutexLocker locked(&state->lock);
        state->last.accepted = reply.accepted;
    }
    if (!reply.accepted)
        return false;
    // The service has changed the interface; a NIC record deleted meanwhile
    // simply does not see it.
    KsCfgNic::UpdateIfAlive(nic, nicSerial, address, subnet, gateway);
    return true;
}

QHostAddress KsIpChangerIntf::getAddress() const
{
    QMutexLocker locked(&shared->lock);
    return shared->last.address;
}

QHostAddress KsIpChangerIntf::getSubnet() const
{
    QMutexLocker locked(&shared->lock);
    return shared->last.subnet;
}

QHostAddress KsIpChangerIntf::getGateway() const
{
    QMutexLocker locked(&shared->lock);
    return shared->last.gateway;
}

bool KsIpChangerIntf::getAccepted() const
{
    QMutexLocker locked(&shared->lock);
    return shared->last.accepted;
}
