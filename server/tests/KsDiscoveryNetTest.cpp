// Discovery on the test program's own request and reply ports (61234 and 61235 in the
// program), over
// loopback, with 127.0.0.2 as a second client host.

#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include "server/KsCfgKarvo.h"
#include "server/KsDiscovery.h"

#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

using nettest::Hex;
using nettest::Str;

namespace {

const QHostAddress Host1("127.0.0.1");
const QHostAddress Host2("127.0.0.2");

QByteArray Int32(qint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((quint32(value) >> shift) & 0xff));
    return bytes;
}

QByteArray Request(qint32 command, const QString& version = "1.0", const QByteArray& tail = QByteArray())
{
    return Hex("5426409a266011ebadc10242ac120002") + Str(version) + Int32(command) + tail;
}

// 127.0.0.1 as a QHostAddress in the stream: protocol byte 0, then the address.
const QByteArray Loopback = Hex("007f000001");

// The reply of a client-mode server, byte for byte.
QByteArray ClientReply(qint32 command)
{
    return Hex("6eee098a266011ebadc10242ac120002") + Str("1.0") + Int32(command) + Str("Corvant") +
           Str("MMXXIV") + Str("1") + Str("localhost") + Loopback + Hex("00ff000000") + Hex("0000000000") +
           Str("fixed");
}

class DiscoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cfg.LoadClient();
        discovery = std::make_unique<KsDiscovery>(&cfg, nullptr, ports.discovery, ports.discoveryReply);
        ASSERT_TRUE(discovery->isUdpBound());
        ASSERT_TRUE(discovery->isTcpListening());
        QObject::connect(discovery.get(), &KsDiscovery::Log,
                         [this](const QString& text, VelLog::MessageType type, bool) {
                             logs << text;
                             types << type;
                         });
        ASSERT_TRUE(rx1.bind(Host1, ports.discoveryReply));
        ASSERT_TRUE(rx2.bind(Host2, ports.discoveryReply));
        ASSERT_TRUE(tx1.bind(Host1, 0));
        ASSERT_TRUE(tx2.bind(Host2, 0));
    }

    void Send(QUdpSocket& from, const QByteArray& datagram)
    {
        ASSERT_EQ(from.writeDatagram(datagram, Host1, ports.discovery), datagram.size());
    }

    // The next datagram at that receiver, or an empty array after timeoutMs.
    static QByteArray Next(QUdpSocket& rx, int timeoutMs = 2000)
    {
        if (!nettest::WaitUntil([&] { return rx.hasPendingDatagrams(); }, timeoutMs))
            return QByteArray();
        return rx.receiveDatagram().data();
    }

    static QByteArray NextTcp(QTcpSocket& socket, int size, int timeoutMs = 2000)
    {
        nettest::WaitUntil([&] { return socket.bytesAvailable() >= size; }, timeoutMs);
        return socket.readAll();
    }

    // Nothing reached any receiver while pending events were handled.
    bool Quiet(int ms = 300)
    {
        nettest::Pump(ms);
        return !rx1.hasPendingDatagrams() && !rx2.hasPendingDatagrams() && !tx1.hasPendingDatagrams() &&
               !tx2.hasPendingDatagrams();
    }

    nettest::App app;
    const KsPorts ports = nettest::TestPorts();
    KsCfgKarvo cfg;
    std::unique_ptr<KsDiscovery> discovery;
    QUdpSocket rx1, rx2, tx1, tx2;
    QStringList logs;
    QList<VelLog::MessageType> types;
};

} // namespace

TEST_F(DiscoveryTest, CommandOneIsAnsweredAtTheReplyPortOfTheSender)
{
    Send(tx1, Request(1));
    EXPECT_EQ(Next(rx1).toHex(), ClientReply(1).toHex());
    EXPECT_EQ(logs, QStringList{"Received server discovery request."});
    EXPECT_EQ(types, QList<VelLog::MessageType>{VelLog::Info});

    // Another host gets its reply at its own address, not the earlier one's.
    Send(tx2, Request(1));
    EXPECT_EQ(Next(rx2).toHex(), ClientReply(1).toHex());
    EXPECT_TRUE(Quiet());
}

TEST_F(DiscoveryTest, CommandTwoIsAnsweredOnlyByTheServerWithThatAddress)
{
    struct Case
    {
        const char* what;
        QByteArray address;
        bool answered;
    };
    const Case cases[] = {
        {"own NIC", Loopback, true},
        {"other address", Hex("000a010203"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logs.clear();
        Send(tx1, Request(2, "1.0", c.address));
        if (c.answered) {
            EXPECT_EQ(Next(rx1).toHex(), ClientReply(2).toHex());
        }
        EXPECT_TRUE(Quiet());
        EXPECT_EQ(logs, QStringList{"Received server discovery request."});
    }
}

TEST_F(DiscoveryTest, ForeignOrMalformedRequestsAreNotAnswered)
{
    struct Case
    {
        const char* what;
        QByteArray datagram;
        QStringList logs;
    };
    // Each case in a window of its own.
    discovery->setMalformedLogInterval(1);
    const QStringList dropped{
        "Dropped a discovery request that is cut short or of another protocol version."};
    const Case cases[] = {
        {"version 2.0", Request(1, "2.0"), dropped},
        {"version 1.0 with a blank", Request(2, "1.0 ", Loopback), dropped},
        {"null version", Hex("5426409a266011ebadc10242ac120002ffffffff00000001"), dropped},
        {"no command", Hex("5426409a266011ebadc10242ac120002") + Str("1.0"), dropped},
        {"command 2, address cut short", Request(2, "1.0", Hex("007f00")), dropped},
        {"command 2, no address", Request(2), dropped},
        {"reply tag", ClientReply(1), {}},
        {"other tag", Hex("5426409a266011ebadc10242ac120003") + Str("1.0") + Int32(1), {}},
        {"a few bytes", Hex("5426"), {}},
        {"empty", QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logs.clear();
        Send(tx1, c.datagram);
        EXPECT_TRUE(Quiet());
        EXPECT_EQ(logs, c.logs);
    }
}

TEST_F(DiscoveryTest, AnUnknownCommandIsLoggedAndNotAnswered)
{
    Send(tx1, Request(7));
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(logs, QStringList{"Received unkown discovery command 7."});
    EXPECT_EQ(types, QList<VelLog::MessageType>{VelLog::CriticalError});
}

TEST_F(DiscoveryTest, AFloodOfMalformedRequestsGivesOneLinePerInterval)
{
    discovery->setMalformedLogInterval(400);
    constexpr int kFlood = 60;
    for (int i = 0; i < kFlood; ++i)
        Send(tx1, i % 2 ? Request(7 + i) : Request(1, "9.9"));
    // A good request amid the flood is still answered.
    Send(tx2, Request(1));
    EXPECT_EQ(Next(rx2).toHex(), ClientReply(1).toHex());
    ASSERT_TRUE(nettest::WaitUntil([&] { return logs.size() >= 3; }, 3000)) << logs.join('\n').toStdString();
    EXPECT_EQ(logs[0], "Dropped a discovery request that is cut short or of another protocol version.");
    EXPECT_EQ(logs[1], "Received server discovery request.");
    EXPECT_EQ(logs[2],
              QString("Dropped %1 more malformed discovery requests in the last 0.4 s.").arg(kFlood - 1));
    // Once nothing more comes the window closes without a line.
    nettest::Pump(1000);
    EXPECT_EQ(logs.size(), 3) << logs.join('\n').toStdString();
}

TEST_F(DiscoveryTest, TcpRequestsAreAnsweredToTheTcpPeer)
{
    QTcpSocket client;
    client.connectToHost(Host1, ports.discovery);
    ASSERT_TRUE(client.waitForConnected(2000));
    nettest::Pump(50);

    // A command 2 in two writes is answered, whole, over the connection.
    const QByteArray request = Request(2, "1.0", Loopback);
    client.write(request.left(9));
    client.flush();
    nettest::Pump(100);
    client.write(request.mid(9));
    EXPECT_EQ(NextTcp(client, ClientReply(2).size()).toHex(), ClientReply(2).toHex());

    // Two requests in one write: each gets its reply.
    client.write(request + request);
    EXPECT_EQ(NextTcp(client, 2 * ClientReply(2).size()).toHex(), (ClientReply(2) + ClientReply(2)).toHex());

    // From the TCP client's host by UDP: the reply takes the connection.
    Send(tx1, request);
    EXPECT_EQ(NextTcp(client, ClientReply(2).size()).toHex(), ClientReply(2).toHex());
    // From another host by UDP: that host gets it.
    Send(tx2, request);
    EXPECT_EQ(Next(rx2).toHex(), ClientReply(2).toHex());

    // A command 1 over TCP goes by UDP to the TCP peer, not to the last UDP
    // requester.
    client.write(Request(1));
    EXPECT_EQ(Next(rx1).toHex(), ClientReply(1).toHex());
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(client.bytesAvailable(), 0);

    client.disconnectFromHost();
    nettest::Pump(100);
    Send(tx1, request);
    EXPECT_EQ(Next(rx1).toHex(), ClientReply(2).toHex());
    EXPECT_FALSE(logs.contains("Failed to send broadcast reply."));
}

TEST_F(DiscoveryTest, SerialisedConfigurationCarriesTheNicCountAsText)
{
    EXPECT_EQ(discovery->BuildReply(1).toHex(), ClientReply(1).toHex());
}
