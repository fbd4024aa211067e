// Exchanges with the network-settings service on the test program's own port for it (4000 in
// the program).

#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include "common/KsErrorCodes.h"
#include "common/KsErrorTable.h"
#include "platform/netsettings/NetSettingsStandIn.h"
#include "server/KsCfgNic.h"
#include "server/KsIpChangerIntf.h"

#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using nettest::Str;
using Mode = NetSettingsStandIn::ReplyMode;

namespace {

// Gives 0 for a result without entries, so a case table can state success and failure in one code
// column.
quint32 FirstCode(const VelRes& res)
{
    return res.IsEmpty() ? 0 : res.At(0)->getCode();
}

// The service is set up with two interfaces but not started, so a test can also meet a port where
// nobody listens. Members are destroyed in reverse order: the client goes before the service, and
// the application object last.
class IpChangerNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KsErrorTable::Table();
        // The two interfaces differ in address, subnet and gateway, so an answer for the wrong one
        // shows up.
        service.SetInterface("eth0", "10.0.0.5", "255.255.255.0", "10.0.0.1");
        service.SetInterface("eth1", "192.168.7.2", "255.255.0.0", "192.168.7.1");
    }
    // Delayed changes run on the global thread pool. Waiting here, before the fixture's members
    // are destroyed, keeps such a task from running on while the service goes away.
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(5000); }

    // A failed ASSERT leaves only this helper. The calling test runs on with the failure recorded.
    void StartService() { ASSERT_TRUE(service.Start(port)); }

    nettest::App app;
    const quint16 port = nettest::TestPorts().netSettings;
    NetSettingsStandIn service;
    // Initialised from port, which therefore has to be declared above it.
    KsIpChangerIntf client{nullptr, port};
};

} // namespace

// Pins the request layout: the command word, then the interface name, then any addresses, each as
// a counted string.
TEST(IpChangerCodec, RequestsHaveTheirGoldenBytes)
{
    EXPECT_EQ(KsIpChangerIntf::EncodeGetIp("eth0").toHex(), (Str("GetIp") + Str("eth0")).toHex());
    // "GetIp" as it goes on the wire: a byte count of 10, then UTF-16BE.
    EXPECT_TRUE(KsIpChangerIntf::EncodeGetIp("").startsWith(nettest::Hex("0000000a00470065007400490070")));
    // The addresses travel as dotted text in the order address, subnet, gateway, not in the binary
    // form of QHostAddress.
    EXPECT_EQ(
        KsIpChangerIntf::EncodeSetIp("eth1", QHostAddress("10.0.0.9"), QHostAddress("255.255.0.0"),
                                     QHostAddress("10.0.0.254"))
            .toHex(),
        (Str("SetIp") + Str("eth1") + Str("10.0.0.9") + Str("255.255.0.0") + Str("10.0.0.254")).toHex());
}

// The decoder has three kinds of outcome: a known reply, something that can never become one
// (Other), and a beginning that needs more bytes (Incomplete). Telling the last two apart decides
// whether reading on makes sense.
TEST(IpChangerCodec, RepliesDecodeOnlyWhenWhole)
{
    using Kind = KsIpChangerIntf::ReplyKind;
    const QByteArray getReply = Str("GetIpReply") + Str("10.0.0.5") + Str("255.255.255.0") + Str("10.0.0.1");
    // The verdict is a single byte after the reply word; 1 decodes as accepted.
    const QByteArray setReply = Str("SetIpReply") + QByteArray(1, '\x01');
    struct Case
    {
        QByteArray bytes;
        Kind kind;
    };
    // The last entry announces 3 bytes and has all 3. UTF-16 needs an even count, so the result is
    // Other, not a wait for more.
    const Case whole[] = {{getReply, Kind::GetIpReply},
                          {setReply, Kind::SetIpReply},
                          {Str("Hello") + Str("x"), Kind::Other},
                          {nettest::Hex("00000003004100"), Kind::Other}}; // odd byte count
    for (const Case& c : whole) {
        KsIpChangerIntf::Reply reply;
        int consumed = -1;
        EXPECT_EQ(KsIpChangerIntf::DecodeReply(c.bytes, reply, consumed), c.kind)
            << c.bytes.toHex().constData();
    }

    KsIpChangerIntf::Reply reply;
    int consumed = 0;
    // The reply is 24 + 20 + 30 + 20 = 94 bytes, each string being a 4-byte count plus two bytes
    // per character. With the 8 bytes of "trailing" behind it, consumed must still be 94.
    ASSERT_EQ(KsIpChangerIntf::DecodeReply(getReply + "trailing", reply, consumed), Kind::GetIpReply);
    EXPECT_EQ(consumed, getReply.size());
    EXPECT_EQ(reply.address, QHostAddress("10.0.0.5"));
    EXPECT_EQ(reply.subnet, QHostAddress("255.255.255.0"));
    EXPECT_EQ(reply.gateway, QHostAddress("10.0.0.1"));
    ASSERT_EQ(KsIpChangerIntf::DecodeReply(setReply, reply, consumed), Kind::SetIpReply);
    EXPECT_TRUE(reply.accepted);

    // Tries every proper beginning, from no bytes to one short of the whole. For the SetIp reply,
    // 24 bytes hold the complete reply word but not the verdict, which is still Incomplete.
    for (const QByteArray& full : {getReply, setReply})
        for (int size = 0; size < full.size(); ++size) {
            KsIpChangerIntf::Reply partial;
            // On the first pass consumed still holds 25 from the SetIp reply above, so the zero
            // expected below has to be written by the decoder itself. Nothing is consumed until
            // the reply is whole, so a caller can keep its buffer and try again with more.
            EXPECT_EQ(KsIpChangerIntf::DecodeReply(full.left(size), partial, consumed), Kind::Incomplete)
                << size;
            EXPECT_EQ(consumed, 0);
        }
}

// Runs one query per service behaviour and checks the error code, the time taken and the outputs
// together.
TEST_F(IpChangerNetTest, GetIpAgainstEachServiceBehaviour)
{
    struct Case
    {
        const char* what;
        bool listening;
        Mode mode;
        int delayMs;
        quint32 code;
        // Least time the call may take. Delayed replies get 20 ms of slack, such as 280 for a
        // delay of 300. The cases place the client's wait near one second: a reply after 300 ms is
        // in time, one after 1500 ms is not, and giving up takes at least 950.
        qint64 minMs;
    };
    const Case cases[] = {
        {"absent", false, Mode::Normal, 0, KsErr::IpMgrConnectFailed, 0},
        {"normal", true, Mode::Normal, 0, 0, 0},
        {"silent", true, Mode::Silent, 0, KsErr::IpMgrNoReply, 950},
        {"late but in time", true, Mode::Late, 300, 0, 280},
        {"too late", true, Mode::Late, 1500, KsErr::IpMgrNoReply, 950},
        {"split over two writes", true, Mode::Split, 200, 0, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the listener of the case before and forgets its requests, so the count below
        // belongs to this case alone.
        service.Stop();
        service.ClearRequests();
        if (c.listening)
            StartService();
        service.SetReplyMode(c.mode, c.delayMs);
        // An address that no interface of the service has, so a write to any output would be seen.
        const QHostAddress sentinel("1.2.3.4");
        QHostAddress address = sentinel, subnet = sentinel, gateway = sentinel;
        QElapsedTimer clock;
        clock.start();
        VelRes res = client.GetIp("eth0", address, subnet, gateway);
        const qint64 took = clock.elapsed();
        EXPECT_EQ(FirstCode(res), c.code) << res.ToString().toStdString();
        EXPECT_EQ(res.HasError(), c.code != 0);
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, 2500);
        // Exactly one request, even when no reply comes in time: the client does not ask again.
        EXPECT_EQ(service.Requests().size(), c.listening ? 1 : 0);
        if (c.code == 0) {
            EXPECT_EQ(address, QHostAddress("10.0.0.5"));
            EXPECT_EQ(subnet, QHostAddress("255.255.255.0"));
            EXPECT_EQ(gateway, QHostAddress("10.0.0.1"));
        } else {
            // A failed query leaves the outputs alone.
            EXPECT_EQ(address, sentinel);
            EXPECT_EQ(subnet, sentinel);
            EXPECT_EQ(gateway, sentinel);
        }
    }
}

// The service answers for a name it does not know, and the client reports no error. A caller can
// tell this case only by the address 0.0.0.0.
TEST_F(IpChangerNetTest, GetIpOfAnUnknownInterfaceIsAValidReplyAtZero)
{
    StartService();
    QHostAddress address, subnet, gateway;
    const VelRes res = client.GetIp("wlan9", address, subnet, gateway);
    EXPECT_FALSE(res.HasError());
    EXPECT_EQ(address, QHostAddress("0.0.0.0"));
    ASSERT_EQ(service.Requests().size(), 1);
    EXPECT_EQ(service.Requests()[0].command, "GetIp");
    EXPECT_EQ(service.Requests()[0].args, QStringList{"wlan9"});
}

// The client must do its waiting on the calling thread. An exchange that needed its own thread's
// event loop would stall here until the reply time ran out.
TEST_F(IpChangerNetTest, GetIpFromAWorkerThreadNeedsNoEventsOnTheClientsThread)
{
    StartService();
    VelRes res;
    QHostAddress address, subnet, gateway;
    // The main thread, where the client lives, is blocked in wait() all along.
    std::unique_ptr<QThread> worker(
        QThread::create([&] { res = client.GetIp("eth1", address, subnet, gateway); }));
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    // The worker wrote these variables; they are read only after wait() has returned, so no lock
    // is needed.
    EXPECT_FALSE(res.HasError()) << res.ToString().toStdString();
    EXPECT_EQ(address, QHostAddress("192.168.7.2"));
}

TEST_F(IpChangerNetTest, ExchangesWorkOnAThreadWithoutAnEventDispatcher)
{
    // A plain thread has no Qt event dispatcher, so processing events there
    // delivers nothing: the reply must still be read, whole or split.
    StartService();
    // The service is started once and serves both passes. The query reads eth1 while the change
    // goes to eth0, so the second pass still expects the original eth1 address.
    for (const Mode mode : {Mode::Normal, Mode::Split}) {
        SCOPED_TRACE(mode == Mode::Normal ? "normal" : "split");
        service.SetReplyMode(mode, 100);
        service.SetAcceptSetIp(true);
        VelRes res;
        QHostAddress address, subnet, gateway;
        // Made anew in each pass, so the address check can't succeed on the change made by the
        // pass before.
        KsCfgNic nic("eth0", QHostAddress("10.0.0.5"), QHostAddress("255.255.255.0"),
                     QHostAddress("10.0.0.1"), false);
        bool changed = false;
        std::thread plain([&] {
            res = client.GetIp("eth1", address, subnet, gateway);
            changed = client.SetIpAddress(&nic, QHostAddress("10.0.0.6"), QHostAddress("255.255.255.0"),
                                          QHostAddress("10.0.0.1"), 0);
        });
        plain.join();
        EXPECT_FALSE(res.HasError()) << res.ToString().toStdString();
        EXPECT_EQ(address, QHostAddress("192.168.7.2"));
        EXPECT_TRUE(changed);
        EXPECT_EQ(nic.getAddress(), QHostAddress("10.0.0.6"));
    }
}

// With a delay of 0 the return value is the outcome itself: true only when the service accepted.
// The NIC then takes all three new values, otherwise it keeps all three old ones.
TEST_F(IpChangerNetTest, SetIpChangesTheNicOnlyWhenAccepted)
{
    struct Case
    {
        const char* what;
        bool listening;
        Mode mode;
        bool accept;
        bool changed;
    };
    const Case cases[] = {
        {"accepted", true, Mode::Normal, true, true},
        {"accepted, reply split", true, Mode::Split, true, true},
        {"refused", true, Mode::Normal, false, false},
        {"no reply", true, Mode::Silent, true, false},
        {"absent", false, Mode::Normal, true, false},
    };
    const QHostAddress oldAddress("192.168.7.2"), oldSubnet("255.255.0.0"), oldGateway("192.168.7.1");
    const QHostAddress newAddress("10.9.8.7"), newSubnet("255.255.255.0"), newGateway("10.9.8.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service.Stop();
        // An accepted change is stored in the service, so the interface is put back before each
        // case.
        service.SetInterface("eth1", oldAddress.toString(), oldSubnet.toString(), oldGateway.toString());
        service.ClearRequests();
        if (c.listening)
            StartService();
        service.SetReplyMode(c.mode, 100);
        service.SetAcceptSetIp(c.accept);
        KsCfgNic nic("eth1", oldAddress, oldSubnet, oldGateway, false);

        EXPECT_EQ(client.SetIpAddress(&nic, newAddress, newSubnet, newGateway, 0), c.changed);
        EXPECT_EQ(nic.getAddress(), c.changed ? newAddress : oldAddress);
        EXPECT_EQ(nic.getSubnet(), c.changed ? newSubnet : oldSubnet);
        EXPECT_EQ(nic.getGateway(), c.changed ? newGateway : oldGateway);
        // A refused or unanswered change has still reached the service, once and with the same
        // arguments as an accepted one.
        if (c.listening) {
            ASSERT_EQ(service.Requests().size(), 1);
            EXPECT_EQ(service.Requests()[0].command, "SetIp");
            EXPECT_EQ(service.Requests()[0].args,
                      (QStringList{"eth1", "10.9.8.7", "255.255.255.0", "10.9.8.1"}));
        }
    }
}

// With a delay the return value says only that the change was taken on, not that the service will
// accept it. The NIC follows once the service has agreed.
TEST_F(IpChangerNetTest, DelayedSetIpReturnsAtOnceAndChangesTheNicLater)
{
    StartService();
    KsCfgNic nic("eth0", QHostAddress("10.0.0.5"), QHostAddress("255.255.255.0"), QHostAddress("10.0.0.1"),
                 true);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(client.SetIpAddress(&nic, QHostAddress("10.0.0.50"), QHostAddress("255.255.255.0"),
                                    QHostAddress("10.0.0.1"), 500));
    // Well under the delay of 500 ms, so the call can't have waited for the change.
    EXPECT_LT(clock.elapsed(), 200);
    EXPECT_EQ(nic.getAddress(), QHostAddress("10.0.0.5"));
    ASSERT_TRUE(service.WaitForRequests(1, 3000));
    // The clock started before the call, so a request sent on time arrives at about 500 ms or
    // later; 20 ms are allowed for timer slack.
    EXPECT_GE(clock.elapsed(), 480);
    // A request that has arrived does not mean its reply has been handled, so the NIC is polled.
    EXPECT_TRUE(nettest::WaitUntil([&] { return nic.getAddress() == QHostAddress("10.0.0.50"); }, 2000));
    EXPECT_EQ(service.GetInterface("eth0").address, "10.0.0.50");

    // Refused later: the call still says yes, the NIC stays as it was.
    service.SetAcceptSetIp(false);
    service.ClearRequests();
    EXPECT_TRUE(client.SetIpAddress(&nic, QHostAddress("10.0.0.77"), QHostAddress("255.255.255.0"),
                                    QHostAddress("10.0.0.1"), 100));
    // The order matters: first the request has to arrive, then the pool has to finish with the
    // reply. Checked earlier, an unchanged address would prove nothing about the refusal.
    ASSERT_TRUE(service.WaitForRequests(1, 3000));
    QThreadPool::globalInstance()->waitForDone(3000);
    EXPECT_EQ(nic.getAddress(), QHostAddress("10.0.0.50"));
}

// The NIC dies first and the client at the end of the block, both before the 200 ms are over. The
// pending change must therefore carry its own interface name and addresses and must not touch the
// NIC once it is gone.
TEST_F(IpChangerNetTest, DelayedSetIpOutlivesItsNicAndItsClient)
{
    StartService();
    auto nic = std::make_unique<KsCfgNic>("eth1", QHostAddress("192.168.7.2"), QHostAddress("255.255.0.0"),
                                          QHostAddress("192.168.7.1"), false);
    {
        KsIpChangerIntf shortLived(nullptr, port);
        EXPECT_TRUE(shortLived.SetIpAddress(nic.get(), QHostAddress("192.168.7.3"),
                                            QHostAddress("255.255.0.0"), QHostAddress("192.168.7.1"), 200));
        // The configuration is rebuilt before the change goes out (the client's end sends it).
        nic.reset();
    }
    ASSERT_TRUE(service.WaitForRequests(1, 3000));
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(3000));
    // With the NIC gone, the service's own record is what shows that the change went through.
    EXPECT_EQ(service.GetInterface("eth1").address, "192.168.7.3");
}

// Unlike the test above, the NIC outlives the client here, so it must still receive the accepted
// address after the client's end.
TEST_F(IpChangerNetTest, TheClientsEndSendsADelayedChangeAtOnce)
{
    StartService();
    KsCfgNic nic("eth1", QHostAddress("192.168.7.2"), QHostAddress("255.255.0.0"),
                 QHostAddress("192.168.7.1"), false);
    auto shortLived = std::make_unique<KsIpChangerIntf>(nullptr, port);
    EXPECT_TRUE(shortLived->SetIpAddress(&nic, QHostAddress("192.168.7.4"), QHostAddress("255.255.0.0"),
                                         QHostAddress("192.168.7.1"), 600000));
    shortLived.reset();
    // Far within the ten minutes asked for: the shut-down does not wait them out.
    ASSERT_TRUE(service.WaitForRequests(1, 5000));
    // The reply is handled on the pool, so the NIC is read only after the pool is done.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    EXPECT_EQ(nic.getAddress(), QHostAddress("192.168.7.4"));
}

TEST_F(IpChangerNetTest, StandInReadsARequestSplitOverWrites)
{
    StartService();
    QTcpSocket raw;
    raw.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(raw.waitForConnected(1000));
    const QByteArray request = KsIpChangerIntf::EncodeGetIp("eth1");
    // Seven bytes are the 4-byte count and three bytes of text, which cuts the second character of
    // "GetIp" in half.
    raw.write(request.left(7));
    // Sends the first piece on its own; together with the pump below it keeps the two writes from
    // arriving as one.
    raw.flush();
    nettest::Pump(100);
    EXPECT_TRUE(service.Requests().isEmpty());
    raw.write(request.mid(7));
    const QByteArray reply = Str("GetIpReply") + Str("192.168.7.2") + Str("255.255.0.0") + Str("192.168.7.1");
    // Waits for the full 102 bytes (24 + 3 * 26). The exact comparison afterwards also catches
    // surplus bytes that have arrived by then.
    EXPECT_TRUE(nettest::WaitUntil([&] { return raw.bytesAvailable() >= reply.size(); }, 2000));
    EXPECT_EQ(raw.readAll().toHex(), reply.toHex());
}
