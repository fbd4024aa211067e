#pragma once

#include <QDataStream>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <memory>

// Stand-in for the box's network-settings service: a TCP peer on 127.0.0.1
// that answers "GetIp" and "SetIp" requests from a table of interfaces. It runs
// on a thread of its own, so that a client blocking its own thread while it
// waits for a reply still gets one. Knobs let a test make the service absent
// (not started), silent, late, split its replies over two writes, or refuse
// address changes.
//
// Every setter and getter may be called from any thread. Header-only, so
// that a test can use it without linking anything but QtNetwork.
class NetSettingsStandIn : public QObject
{
public:
    enum class ReplyMode
    {
        Normal, // one write per reply, at once
        Silent, // read requests, never answer
        Late,   // answer after the mode's delay
        Split   // write the first half of a reply, pause for the mode's delay, then the rest
    };

    struct Interface
    {
        QString address;
        QString subnet;
        QString gateway;
    };

    struct Request
    {
        QString command;  // "GetIp", "SetIp" or whatever else the first string was
        QStringList args; // the strings that followed it
        qint64 atMs;      // milliseconds since Start
    };

    static constexpr quint16 DefaultPort = 4000;

    explicit NetSettingsStandIn(QObject* parent = nullptr);
    ~NetSettingsStandIn() override;

    // Listens on 127.0.0.1; false when the port cannot be bound.
    bool Start(quint16 port = DefaultPort);
    void Stop();
    bool IsListening() const;

    void SetInterface(const QString& name, const QString& address, const QString& subnet,
                      const QString& gateway);
    void RemoveInterface(const QString& name);
    bool HasInterface(const QString& name) const;
    Interface GetInterface(const QString& name) const;

    void SetReplyMode(ReplyMode mode, int delayMs = 0);
    // A refused SetIp is answered with false and leaves the table unchanged.
    void SetAcceptSetIp(bool accept);

    QList<Request> Requests() const;
    void ClearRequests();
    // Waits until at least count requests have been received in total.
    bool WaitForRequests(int count, int timeoutMs) const;

    // Shared between the caller's thread and the service thread.
    struct State
    {
        mutable QMutex mutex;
        mutable QWaitCondition requestArrived;
        QHash<QString, Interface> table;
        ReplyMode mode = ReplyMode::Normal;
        int delayMs = 0;
        bool acceptSetIp = true;
        QList<Request> requests;
    };

private:
    std::shared_ptr<State> state;
    QThread* thread = nullptr;
    QObject* server = nullptr; // lives on thread
};

namespace netsettings_standin_detail {

constexpr int StreamVersion = 17;

// Number of strings that follow the command string in a request; -1 for a
// request the service does not know, whose length it therefore cannot tell.
inline int ArgCount(const QString& command)
{
    if (command == QLatin1String("GetIp"))
        return 1;
    if (command == QLatin1String("SetIp"))
        return 4;
    return -1;
}

// Owns the listening socket and the connections; lives on the service thread.
class StandInServer : public QObject
{
public:
    explicit StandInServer(std::shared_ptr<NetSettingsStandIn::State> state) : state(std::move(state)) {}

    bool Listen(quint16 port)
    {
        Close();
        listener = new QTcpServer(this);
        connect(listener, &QTcpServer::newConnection, this, [this] { Accept(); });
        if (!listener->listen(QHostAddress::LocalHost, port)) {
            delete listener;
            listener = nullptr;
            return false;
        }
        clock.start();
        return true;
    }

    void Close()
    {
        // Closing the connections too makes the service vanish as a whole, as
        // it would when its process ends.
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
        delete listener;
        listener = nullptr;
    }

    bool IsListening() const { return listener != nullptr && listener->isListening(); }

private:
    void Accept()
    {
        while (QTcpSocket* socket = listener->nextPendingConnection()) {
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                Consume(socket, *buffer);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Takes every complete request off the front of buffer; a partial one
    // stays until more bytes arrive.
    void Consume(QTcpSocket* socket, QByteArray& buffer)
    {
        while (!buffer.isEmpty()) {
            QDataStream in(buffer);
            in.setVersion(StreamVersion);
            NetSettingsStandIn::Request request;
            in >> request.command;
            if (in.status() != QDataStream::Ok)
                return;
            const int args = ArgCount(request.command);
            for (int i = 0; i < args; ++i) {
                QString arg;
                in >> arg;
                request.args << arg;
            }
            if (in.status() != QDataStream::Ok)
                return;
            request.atMs = clock.elapsed();
            if (args < 0)
                buffer.clear();
            else
                buffer.remove(0, int(in.device()->pos()));
            Answer(socket, request);
        }
    }

    void Answer(QTcpSocket* socket, const NetSettingsStandIn::Request& request)
    {
        QByteArray reply;
        QDataStream out(&reply, QIODevice::WriteOnly);
        out.setVersion(StreamVersion);
        NetSettingsStandIn::ReplyMode mode;
        int delayMs;
        {
            QMutexLocker lock(&state->mutex);
            state->requests << request;
            state->requestArrived.wakeAll();
            mode = state->mode;
            delayMs = state->delayMs;
            if (request.command == QLatin1String("GetIp")) {
                const auto it = state->table.constFind(request.args.value(0));
                const NetSettingsStandIn::Interface ifc =
                    it != state->table.constEnd()
                        ? *it
                        : NetSettingsStandIn::Interface{"0.0.0.0", "0.0.0.0", "0.0.0.0"};
                out << QString("GetIpReply") << ifc.address << ifc.subnet << ifc.gateway;
            } else if (request.command == QLatin1String("SetIp")) {
                const bool accepted = state->acceptSetIp;
                if (accepted)
                    state->table.insert(request.args[0], {request.args[1], request.args[2], request.args[3]});
                out << QString("SetIpReply") << accepted;
            } else {
                return;
            }
        }
        switch (mode) {
        case NetSettingsStandIn::ReplyMode::Normal:
            socket->write(reply);
            break;
        case NetSettingsStandIn::ReplyMode::Silent:
            break;
        case NetSettingsStandIn::ReplyMode::Late:
            QTimer::singleShot(delayMs, socket, [socket, reply] { socket->write(reply); });
            break;
        case NetSettingsStandIn::ReplyMode::Split: {
            const int half = reply.size() / 2;
            socket->write(reply.left(half));
            socket->flush();
            QTimer::singleShot(delayMs, socket, [socket, rest = reply.mid(half)] { socket->write(rest); });
            break;
        }
        }
    }

    std::shared_ptr<NetSettingsStandIn::State> state;
    QTcpServer* listener = nullptr;
    QElapsedTimer clock;
};

} // namespace netsettings_standin_detail

inline NetSettingsStandIn::NetSettingsStandIn(QObject* parent)
    : QObject(parent), state(std::make_shared<State>()), thread(new QThread)
{
    thread->setObjectName("NetSettingsStandIn");
    server = new netsettings_standin_detail::StandInServer(state);
    server->moveToThread(thread);
    connect(thread, &QThread::finished, server, &QObject::deleteLater);
    thread->start();
}

inline NetSettingsStandIn::~NetSettingsStandIn()
{
    Stop();
    thread->quit();
    thread->wait();
    delete thread;
}

inline bool NetSettingsStandIn::Start(quint16 port)
{
    bool ok = false;
    auto* s = static_cast<netsettings_standin_detail::StandInServer*>(server);
    QMetaObject::invokeMethod(
        server, [s, port, &ok] { ok = s->Listen(port); }, Qt::BlockingQueuedConnection);
    return ok;
}

inline void NetSettingsStandIn::Stop()
{
    auto* s = static_cast<netsettings_standin_detail::StandInServer*>(server);
    QMetaObject::invokeMethod(
        server, [s] { s->Close(); }, Qt::BlockingQueuedConnection);
}

inline bool NetSettingsStandIn::IsListening() const
{
    bool listening = false;
    auto* s = static_cast<netsettings_standin_detail::StandInServer*>(server);
    QMetaObject::invokeMethod(
        server, [s, &listening] { listening = s->IsListening(); }, Qt::BlockingQueuedConnection);
    return listening;
}

inline void NetSettingsStandIn::SetInterface(const QString& name, const QString& address,
                                             const QString& subnet, const QString& gateway)
{
    QMutexLocker lock(&state->mutex);
    state->table.insert(name, {address, subnet, gateway});
}

inline void NetSettingsStandIn::RemoveInterface(const QString& name)
{
    QMutexLocker lock(&state->mutex);
    state->table.remove(name);
}

inline bool NetSettingsStandIn::HasInterface(const QString& name) const
{
    QMutexLocker lock(&state->mutex);
    return state->table.contains(name);
}

inline NetSettingsStandIn::Interface NetSettingsStandIn::GetInterface(const QString& name) const
{
    QMutexLocker lock(&state->mutex);
    return state->table.value(name);
}

inline void NetSettingsStandIn::SetReplyMode(ReplyMode mode, int delayMs)
{
    QMutexLocker lock(&state->mutex);
    state->mode = mode;
    state->delayMs = delayMs;
}

inline void NetSettingsStandIn::SetAcceptSetIp(bool accept)
{
    QMutexLocker lock(&state->mutex);
    state->acceptSetIp = accept;
}

inline QList<NetSettingsStandIn::Request> NetSettingsStandIn::Requests() const
{
    QMutexLocker lock(&state->mutex);
    return state->requests;
}

inline void NetSettingsStandIn::ClearRequests()
{
    QMutexLocker lock(&state->mutex);
    state->requests.clear();
}

inline bool NetSettingsStandIn::WaitForRequests(int count, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    QMutexLocker lock(&state->mutex);
    while (state->requests.size() < count) {
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0)
            return false;
        state->requestArrived.wait(&state->mutex, quint64(left));
    }
    return true;
}
