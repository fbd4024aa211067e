// The user, connection, interface and notification RPCs against the real server object on
// the test program's own management port (and, for box mode, the network-settings stand-in
// on the test program's port for it).

#include "testsupport/TestNotificationClient.h"

#include "app/KarvoServer.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "platform/netsettings/NetSettingsStandIn.h"
#include "platform/xdma/SimBoxRoot.h"
#include "probes/KsCmdUsbProbeEvent.h"
#include "probes/ProbesIntf.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "server/KsCmdIrqRouting.h"
#include "server/KsKeepAlive.h"
#include "services/KsClientPath.h"
#include "services/KsCmdIrq.h"
#include "services/KsEngineManagement.h"
#include "services/KsIrq.h"
#include "services/KsUserAccounts.h"
#include "services/internal/KsPasswordHash.h"
#include "testsupport/GrpcCalls.h"
#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace {

// The management port of this test program's servers.
quint16 ManagementPort()
{
    return nettest::TestPorts().management;
}

// Loopback only, since the servers under test run in this same process; the client channels in
// these tests are opened to this address.
std::string ManagementAddress()
{
    return QString("127.0.0.1:%1").arg(ManagementPort()).toStdString();
}

// Runs a client call on another thread while this (the server's main) thread keeps its
// event loop turning, as the server's own hand-overs need.
template <typename F> auto OffMain(F work) -> decltype(work())
{
    // The result is created empty and assigned later, so work must return a default-constructible,
    // assignable value. A void work does not compile, which is why callers with nothing to report
    // return 0.
    decltype(work()) result{};
    std::atomic<bool> done{false};
    // The worker refers to this function's locals, which stay valid because the join below comes
    // before the return.
    std::thread worker([&] {
        result = work();
        // Set after result, so the loop below cannot stop turning before the value is there. The
        // result itself is read after the join.
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    // Blocking here instead would leave the server without its event loop and the call could wait
    // on it. After 30 seconds the turning stops, but the join still waits for work to end; calls
    // through Client end sooner by their own 10-second deadline.
    while (!done && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    return result;
}

// Clients send this text in place of the password. It comes from the server's own digest function,
// so Digest("user") is what logs the built-in "user" account in.
std::string Digest(const char* password)
{
    return KsPasswordHash::DigestOf(password).toStdString();
}

QByteArray ReadAll(const QString& name)
{
    // A file that cannot be opened reads as empty, so a comparison with expected content fails
    // instead of stopping the test.
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& name, const QByteArray& bytes)
{
    // Creates the folder first, since a test may write a settings file before any server has run
    // in the fresh data folder.
    QDir().mkpath(QFileInfo(name).path());
    QFile f(name);
    // An ASSERT leaves just this function, so a caller runs on after a failure here, with the test
    // already marked as failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bytes are on their way to the file system once f is closed by its destructor, before the
    // caller starts a server that reads them.
    f.write(bytes);
}

// A blocking client for the tests' main thread. Its requests do not carry the uuid of a login:
// after Connect succeeds, later calls from the same address are admitted without naming it. Two
// Client objects in one test therefore share that admission.
class Client
{
public:
    Client()
        : stub(zelGrpc::ZelGrpc::NewStub(
              grpc::CreateChannel(ManagementAddress(), grpc::InsecureChannelCredentials())))
    {
    }

    // Req and Rep are deduced from the stub's member pointer, so a helper names its RPC once and
    // gets the matching reply type back.
    template <typename Req, typename Rep>
    Rep Call(grpc::Status (zelGrpc::ZelGrpc::Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*),
             const Req& req)
    {
        return OffMain([&] {
            grpc::ClientContext context;
            // Shorter than the 30 seconds of OffMain, so a call that gets no answer ends while the
            // server's event loop is still turning.
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
            Rep reply;
            const grpc::Status status = (stub.get()->*rpc)(&context, req, &reply);
            // A refusal arrives as an OK status with success false. A call that failed in
            // transport also leaves success false in the empty reply, so without this check it
            // would pass for a refusal.
            EXPECT_TRUE(status.ok()) << status.error_message();
            return reply;
        });
    }

    // The ip argument is the server address named in the request, not the address the client calls
    // from, so a test can name one the server does not have. The whole reply is returned because
    // Disconnect needs its uuid.
    zelGrpc::ConnectUserReply Connect(const char* user, const std::string& digest,
                                      const char* ip = "127.0.0.1")
    {
        zelGrpc::ConnectUserRequest req;
        req.set_username(user);
        req.set_password(digest);
        req.set_ipaddress(ip);
        req.set_portnr(ManagementPort());
        return Call(&zelGrpc::ZelGrpc::Stub::ConnectUser, req);
    }

    bool Disconnect(quint32 uuid)
    {
        zelGrpc::DisconnectUserRequest req;
        req.set_uuid(uuid);
        return Call(&zelGrpc::ZelGrpc::Stub::DisconnectUser, req).success();
    }

    // Success needs an existing connection from this address and a user name not yet taken;
    // otherwise the reason is read with LastCodes or LastErrorHas.
    bool AddUser(const char* user, const std::string& digest, const char* fullName = "", int role = 2)
    {
        zelGrpc::AddUserRequest req;
        req.mutable_userinfo()->set_username(user);
        req.mutable_userinfo()->set_fullname(fullName);
        req.mutable_userinfo()->set_role(role);
        req.mutable_userinfo()->set_emailaddress(std::string(user) + "@example.org");
        req.set_password(digest);
        return Call(&zelGrpc::ZelGrpc::Stub::AddUser, req).success();
    }

    bool EditUser(const char* user, const char* fullName, int role, const char* email)
    {
        zelGrpc::EditUserRequest req;
        req.mutable_userinfo()->set_username(user);
        req.mutable_userinfo()->set_fullname(fullName);
        req.mutable_userinfo()->set_role(role);
        req.mutable_userinfo()->set_emailaddress(email);
        return Call(&zelGrpc::ZelGrpc::Stub::EditUser, req).success();
    }

    bool DeleteUser(const char* user)
    {
        zelGrpc::DeleteUserRequest req;
        req.mutable_userinfo()->set_username(user);
        // Accounts are found by user name alone: this text matches no account's full name, and the
        // deletion of "carol", added with an empty one, still succeeds.
        req.mutable_userinfo()->set_fullname("ignored");
        return Call(&zelGrpc::ZelGrpc::Stub::DeleteUser, req).success();
    }

    // The old digest must match the stored one even though the caller is already connected; an
    // admin connection changing bob's password has to supply bob's.
    bool ChangePassword(const char* user, const std::string& old, const std::string& fresh)
    {
        zelGrpc::ChangePasswordRequest req;
        req.mutable_userinfo()->set_username(user);
        req.set_password(old);
        req.set_newpassword(fresh);
        return Call(&zelGrpc::ZelGrpc::Stub::ChangePassword, req).success();
    }

    zelGrpc::GetUsersInfoReply Users()
    {
        return Call(&zelGrpc::ZelGrpc::Stub::GetUsersInfo, zelGrpc::GetUsersInfoRequest());
    }

    bool Online(const char* user)
    {
        zelGrpc::GetUserInfoRequest req;
        req.set_username(user);
        const zelGrpc::GetUserInfoReply reply = Call(&zelGrpc::ZelGrpc::Stub::GetUserInfo, req);
        // Tells an offline user from a failed lookup, since both would return false.
        EXPECT_TRUE(reply.success()) << user;
        return reply.userinfo().online();
    }

    bool EnableIrq(bool enable, int port)
    {
        zelGrpc::EnableIrqRequest req;
        req.set_enable(enable);
        req.set_portnr(quint32(port));
        return Call(&zelGrpc::ZelGrpc::Stub::EnableIrq, req).success();
    }

    // The codes of the last failure.
    std::vector<quint32> LastCodes()
    {
        // Ask right after the failed call: a later failure takes its place, and a call that
        // succeeds in between does not show which call the codes belong to.
        const zelGrpc::LastErrorReply reply =
            Call(&zelGrpc::ZelGrpc::Stub::LastError, zelGrpc::LastErrorRequest());
        std::vector<quint32> codes;
        for (const zelGrpc::ErrorReply& e : reply.error())
            codes.push_back(quint32(e.error()));
        return codes;
    }

    bool LastErrorHas(quint32 code)
    {
        // One failure can carry several codes, so this looks for the code anywhere in the list. A
        // test that must rule out further codes compares LastCodes as a whole.
        const std::vector<quint32> codes = LastCodes();
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

private:
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> stub;
};

// Holds one server at a time on a data folder of its own. GoogleTest builds a new fixture for each
// test, so accounts and settings do not pass from one test to the next, while a Stop and a second
// start inside a test find the files of the first run.
class KsUsersNetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        // Must come before the first use of KsCfgFolder, so that the settings written here and the
        // server's files land in the temporary folder.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        // Sealing at the lowest work factor keeps the many logins of these tests quick.
        WriteAll(KsCfgFolder() + "/AccountSettings.ini", "PasswordHashIterations=1000\n");
    }

    void TearDown() override
    {
        // The server goes first, while the log it reports to and the network settings it may use
        // still exist. This also covers a test that failed before starting a server, as deleting
        // null does nothing.
        Stop();
        // StartBox sets this for the whole process; left in place it would reach the servers of
        // later tests.
        qunsetenv("ULS_XDMA_ROOT");
    }

    VelRes Start(qint32 mode)
    {
        server = new KarvoServer(false, nullptr, nettest::TestPorts());
        // The handler writes into the fixture, so the server must be deleted before the fixture
        // is, which TearDown sees to.
        QObject::connect(server, &KarvoServer::Log,
                         [this](QString text, VelLog::MessageType, bool) { log << text; });
        // The mode is chosen before Start, because it decides which built-in account exists
        // ("user" in client mode, "admin" in box mode) and how an unreadable accounts file is
        // treated.
        server->setRunMode(mode);
        return server->Start(true, true, true);
    }

    // Box mode reaches its one interface, "lo", through the network-settings stand-in; its
    // one board sits in a slot that PciSlots.cfg does not list, so it runs without boards.
    VelRes StartBox()
    {
        WriteAll(KsCfgFolder() + "/NameAndSerial.cfg", "Karvo\n0001\n");
        WriteAll(KsCfgFolder() + "/Nics.cfg", "lo\n");
        WriteAll(KsCfgFolder() + "/PciSlots.cfg", "");
        std::string error;
        EXPECT_TRUE(SimBoxRoot::Create((data.path() + "/box").toStdString(), {{0, "01:00.0", ""}}, error));
        // Set before Start, so that the server finds the simulated root when it looks for its
        // boards.
        qputenv("ULS_XDMA_ROOT", (data.path() + "/box").toUtf8());
        // Started once per test: a second StartBox after Stop finds it still running on its port
        // and reuses it.
        if (!netSettings) {
            netSettings = std::make_unique<NetSettingsStandIn>();
            netSettings->SetInterface("lo", "127.0.0.1", "255.0.0.0", "0.0.0.0");
            EXPECT_TRUE(netSettings->Start(nettest::TestPorts().netSettings));
        }
        return Start(KarvoServer::kRunModeBox);
    }

    void Stop()
    {
        delete server;
        // Lets TearDown call Stop again after a test has done so itself, without a second delete.
        server = nullptr;
    }

    // Both run modes keep their accounts under this name, so tests of either can plant a file here
    // before the start.
    QString AccountsFile() const { return KsCfgFolder() + "/ServerAccounts.bin"; }

    QTemporaryDir data;
    std::unique_ptr<NetSettingsStandIn> netSettings;
    // Null before the first Start and after Stop.
    KarvoServer* server = nullptr;
    // Collects lines over restarts within one test, as Stop does not clear it.
    QStringList log;
};

// The refused logins come first, so that the online flag can be checked before any login has
// succeeded. Two logins of one user then show that connections are counted apart and that a uuid
// can be given up once.
TEST_F(KsUsersNetTest, ConnectUserChecksNameDigestAndInterface)
{
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    Client client;
    struct Case
    {
        const char* user;
        std::string digest;
        const char* ip;
        quint32 code;
    };
    // Each row breaks one thing and keeps the rest right, so the code names that one cause. The
    // upper-case row fixes that digests are compared case-sensitively, and the last row that text
    // which is no address fails like an address no interface has.
    const Case refused[] = {
        {"user", Digest("wrong"), "127.0.0.1", KsErr::AcctPasswordInvalid},
        {"user", QByteArray(Digest("user").c_str()).toUpper().toStdString(), "127.0.0.1",
         KsErr::AcctPasswordInvalid},
        {"nobody", Digest("user"), "127.0.0.1", KsErr::AcctUnknownUserName},
        {"user", Digest("user"), "10.11.12.13", KsErr::BoxNoNicForAddress},
        {"user", Digest("user"), "no address", KsErr::BoxNoNicForAddress},
    };
    for (const Case& c : refused) {
        const zelGrpc::ConnectUserReply reply = client.Connect(c.user, c.digest, c.ip);
        EXPECT_FALSE(reply.success()) << c.user << " " << c.ip;
        // A uuid of 0 stands for no connection, which is why the successful logins below must
        // return something else.
        EXPECT_EQ(reply.uuid(), 0u);
        EXPECT_TRUE(client.LastErrorHas(c.code)) << std::hex << c.code;
    }
    // Read from the server object, because GetUserInfo would itself be refused while no connection
    // exists.
    EXPECT_FALSE(server->getUserAccounts()->GetUsersInfo()->getAccounts()[0]->getOnline());

    const zelGrpc::ConnectUserReply first = client.Connect("user", Digest("user"));
    const zelGrpc::ConnectUserReply second = client.Connect("user", Digest("user"));
    ASSERT_TRUE(first.success());
    ASSERT_TRUE(second.success());
    EXPECT_NE(first.uuid(), 0u);
    EXPECT_NE(first.uuid(), second.uuid());
    EXPECT_TRUE(client.Online("user"));
    EXPECT_TRUE(log.contains(QString("User user connected to management port %1 with UUID %2.")
                                 .arg(ManagementPort())
                                 .arg(first.uuid())));
    // The digest is all a client needs to log in, so it must not appear in the log, neither from
    // the refused logins nor from the accepted ones.
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(QString::fromStdString(Digest("user")))) << line.toStdString();

    EXPECT_TRUE(client.Disconnect(first.uuid()));
    EXPECT_TRUE(client.Online("user")) << "the second connection keeps the user online";
    // The second connection still admits this caller, so the refusal is about the uuid. With no
    // connection at all the same call fails with AcctCallerNotConnected instead, as the next test
    // shows.
    EXPECT_FALSE(client.Disconnect(first.uuid()));
    EXPECT_TRUE(client.LastErrorHas(KsErr::NetConnectionUuidNotFound));

    zelGrpc::GetNicsReply nics = client.Call(&zelGrpc::ZelGrpc::Stub::GetNics, zelGrpc::GetNicsRequest());
    EXPECT_TRUE(nics.success());
    ASSERT_EQ(nics.niclist_size(), 1);
    EXPECT_EQ(nics.niclist(0).adress(), "127.0.0.1");
}

// First a client without a connection is refused across users, interfaces, shutdown, keep-alive
// and files; then it logs in and some of the same requests go through, which shows that the
// requests themselves were well formed.
TEST_F(KsUsersNetTest, ChangesNeedAConnectionOfTheCallingAddress)
{
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    Client client;
    EXPECT_FALSE(client.AddUser("eve", Digest("eve")));
    EXPECT_TRUE(client.LastErrorHas(KsErr::AcctCallerNotConnected));
    EXPECT_FALSE(client.DeleteUser("user"));
    EXPECT_TRUE(client.LastErrorHas(KsErr::AcctCallerNotConnected));
    EXPECT_FALSE(client.Disconnect(12345));
    EXPECT_TRUE(client.LastErrorHas(KsErr::AcctCallerNotConnected));
    zelGrpc::SetNicAddressRequest nic;
    nic.set_name("lo");
    nic.set_address("127.0.0.2");
    const zelGrpc::SetNicAddressReply nicReply = client.Call(&zelGrpc::ZelGrpc::Stub::SetNicAddress, nic);
    EXPECT_FALSE(nicReply.success());
    // This reply carries its own error code, so it is checked directly instead of through
    // LastError.
    EXPECT_EQ(quint32(nicReply.errorcode()), KsErr::AcctCallerNotConnected);
    zelGrpc::ShutDownRequest shutDown;
    shutDown.set_delay(1);
    EXPECT_FALSE(client.Call(&zelGrpc::ZelGrpc::Stub::ShutDown, shutDown).success());
    EXPECT_TRUE(client.LastErrorHas(KsErr::AcctCallerNotConnected));
    EXPECT_EQ(client.Users().userinfolist_size(), 0);
    EXPECT_TRUE(client.LastErrorHas(KsErr::AcctCallerNotConnected));

    // A watchdog armed with a short delay would end the server for every client.
    zelGrpc::KeepAliveRequest keepAlive;
    keepAlive.set_start(true);
    keepAlive.set_setmaxdelay(true);
    keepAlive.set_maxdelay(1);
    client.Call(&zelGrpc::ZelGrpc::Stub::KeepAlive, keepAlive);
    EXPECT_TRUE(client.LastErrorHas(KsErr::AcctCallerNotConnected));
    // Gives a start that was wrongly accepted and queued the time to show before the watchdog is
    // looked at.
    nettest::Pump(100);
    EXPECT_FALSE(server->getKeepAlive()->isRunning());

    // Nor are the server's files open to it.
    QDir().mkpath(KsHomeRoot() + "/u");
    // Known to clients as HOME/u/f.txt. The file really exists, so the refusals below cannot be
    // put down to a missing file.
    QFile own(KsHomeRoot() + "/u/f.txt");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("own");
    own.close();
    zelGrpc::FileOpenRequest open;
    open.set_filename("HOME/u/f.txt");
    open.set_mode(1);
    const zelGrpc::FileOpenReply opened = client.Call(&zelGrpc::ZelGrpc::Stub::FileOpen, open);
    EXPECT_FALSE(opened.success());
    EXPECT_EQ(opened.handle(), 0u);
    EXPECT_TRUE(client.LastErrorHas(KsErr::AcctCallerNotConnected));
    zelGrpc::RemoveFileRequest remove;
    remove.set_filename("HOME/u/f.txt");
    EXPECT_FALSE(client.Call(&zelGrpc::ZelGrpc::Stub::RemoveFile, remove).success());
    zelGrpc::DirInfoRequest list;
    list.set_path("HOME");
    const zelGrpc::DirInfoReply listed = client.Call(&zelGrpc::ZelGrpc::Stub::DirInfo, list);
    EXPECT_FALSE(listed.success());
    EXPECT_EQ(listed.dirinfoitem().dirinfoitem_size(), 0);
    // A reply stream does not fit Client::Call, so the download is made on a stub of its own and
    // reports how many replies came.
    const int replies = OffMain([] {
        auto stub = zelGrpc::ZelGrpc::NewStub(
            grpc::CreateChannel(ManagementAddress(), grpc::InsecureChannelCredentials()));
        grpc::ClientContext context;
        zelGrpc::DownloadFileRequest download;
        download.set_filename("HOME/u/f.txt");
        auto reader = stub->DownloadFile(&context, download);
        zelGrpc::DownloadFileReply reply;
        int n = 0;
        // Read returns false when the stream ends, refused or complete, so a refused download
        // leaves n at 0. Finish may be called once nothing is left to read.
        while (reader->Read(&reply))
            ++n;
        reader->Finish();
        return n;
    });
    EXPECT_EQ(replies, 0);
    // The refused RemoveFile must have had no effect, beyond answering with success false.
    EXPECT_TRUE(QFile::exists(KsHomeRoot() + "/u/f.txt"));

    ASSERT_TRUE(client.Connect("user", Digest("user")).success());
    EXPECT_TRUE(client.AddUser("eve", Digest("eve")));
    EXPECT_EQ(client.Users().userinfolist_size(), 2);
    // The same request object as before the login; the connection is the sole difference.
    EXPECT_TRUE(client.Call(&zelGrpc::ZelGrpc::Stub::FileOpen, open).success());
    // Long enough for the watchdog not to run out during the test. The start and set-delay flags
    // are still set from the refused request.
    keepAlive.set_maxdelay(60000);
    client.Call(&zelGrpc::ZelGrpc::Stub::KeepAlive, keepAlive);
    EXPECT_TRUE(nettest::WaitUntil([this] { return server->getKeepAlive()->isRunning(); }, 2000));
}

// One call of any kind of RPC, made by name with an empty request, as a client would make it.
grpccalls::GenericAnswer CallAny(const google::protobuf::MethodDescriptor& method)
{
    return OffMain([&method] {
        // A generic stub takes the method as a path, "/package.Service/Method", and raw bytes, so
        // RPCs can be called that this test has no typed code for. The empty string is a valid
        // message with its fields at their defaults.
        grpc::GenericStub stub(grpc::CreateChannel(ManagementAddress(), grpc::InsecureChannelCredentials()));
        grpc::CompletionQueue queue;
        grpccalls::GenericAnswer answer = grpccalls::CallGeneric(
            stub, queue, "/" + method.service()->full_name() + "/" + method.name(), std::string(), 20, 1000);
        // gRPC requires a completion queue to be shut down and drained before it is destroyed.
        // Next returns false once it is empty, which ends the loop.
        queue.Shutdown();
        void* got = nullptr;
        bool ok = false;
        while (queue.Next(&got, &ok)) {
        }
        return answer;
    });
}

// Every RPC of the schema, on the management port, from a client that holds no user
// connection: the open ones answer, those of the capture ports and those the server never
// serves answer UNIMPLEMENTED, and every other one is refused as each kind is: a unary RPC
// answers success false where its reply has the flag, a stream ends without a reply, and
// LastError holds the refusal alone. An RPC added to the schema and served here without the
// admission check fails this test.
TEST_F(KsUsersNetTest, EveryManagementRpcButTheOpenOnesRefusesACallerWithoutAConnection)
{
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    // LastError has to be open, or a client could not learn why it was refused. A method in
    // neither of these two sets is expected to refuse.
    const std::set<std::string> open = {"Version", "Ping", "ConnectUser", "EnableIrq", "LastError"};
    const std::set<std::string> elsewhere = {
        // The capture ports'.
        "MmrAccess", "MmrAccesProbe", "MmrAccesIp", "SendProjectFile", "CloseProjectFile",
        "LinkMemoryAllocation", "CaptureFeatures", "CaptureRanges", "SetCaptureConfig", "GetCaptureConfig",
        "CaptureStartStop", "DownloadStartStop", "EncodeStartStop", "CaptureState", "DeleteCapture",
        "IbertConfig", "IbertControl", "IbertState", "EyeScanControl", "EyeScanValue", "SdfExpandBus",
        "SdfCreateBus", "SdfSwapBus", "SdfExport", "SdfExportAbort",
        // The clients' own, which the server calls.
        "UsbProbeEvent", "SendIrq", "HwUnitMsg", "IpLinkState", "IpInfo",
        // Served nowhere.
        "SystemInfo", "LogicalUnitCount", "LogicalUnitInfo", "LogicalUnitAdd", "LogicalUnitRemove"};
    // The schema as linked into this program, so a method added to it joins the loop below without
    // a change here.
    const google::protobuf::ServiceDescriptor* service =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
            zelGrpc::ZelGrpc::service_full_name());
    ASSERT_NE(service, nullptr);
    // Catches a name that is misspelt or no longer in the schema, which would otherwise sit in a
    // list and match nothing.
    for (const std::set<std::string>* names : {&open, &elsewhere})
        for (const std::string& name : *names)
            EXPECT_NE(service->FindMethodByName(name), nullptr) << name;

    Client client;
    for (int i = 0; i < service->method_count(); ++i) {
        const google::protobuf::MethodDescriptor& method = *service->method(i);
        SCOPED_TRACE(method.name());
        // A failure of another kind first, so that only this call's refusal can be the last error.
        ASSERT_FALSE(client.Connect("", Digest("")).success());
        const grpccalls::GenericAnswer answer = CallAny(method);
        if (elsewhere.count(method.name())) {
            EXPECT_EQ(answer.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
            continue;
        }
        // Served RPCs refuse inside an OK status, so any other status here means that the method
        // was not served or the call broke down.
        if (!answer.status.ok()) {
            ADD_FAILURE() << "status " << answer.status.error_code() << " " << answer.status.error_message()
                          << ": not served here? Then it belongs with the RPCs served elsewhere.";
            continue;
        }
        const std::vector<quint32> codes = client.LastCodes();
        if (open.count(method.name())) {
            EXPECT_EQ(answer.replies.size(), 1u);
            // An open RPC may still fail for its own reasons, as ConnectUser does with an empty
            // request; it just must not fail for want of a connection.
            EXPECT_EQ(std::count(codes.begin(), codes.end(), KsErr::AcctCallerNotConnected), 0);
            continue;
        }
        // Compared as a whole list, so a handler that went on after the refusal and added an error
        // of its own fails here too.
        EXPECT_EQ(codes, std::vector<quint32>{KsErr::AcctCallerNotConnected});
        if (!method.client_streaming() && !method.server_streaming()) {
            ASSERT_EQ(answer.replies.size(), 1u);
            // The reply type is known only at run time, so the message is made from its
            // descriptor. New hands over ownership, which the unique_ptr takes.
            std::unique_ptr<google::protobuf::Message> reply(
                google::protobuf::MessageFactory::generated_factory()
                    ->GetPrototype(method.output_type())
                    ->New());
            ASSERT_TRUE(reply->ParseFromString(answer.replies[0]));
            const google::protobuf::FieldDescriptor* success =
                method.output_type()->FindFieldByName("success");
            // Replies without a boolean success field are judged by the error code above alone.
            if (success && success->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_BOOL) {
                EXPECT_FALSE(reply->GetReflection()->GetBool(*reply, success));
            }
        } else if (method.server_streaming()) {
            // DownloadFile, and ProgramFlash, whose one chunk is never programmed.
            EXPECT_TRUE(answer.replies.empty());
        } else {
            ADD_FAILURE() << "an RPC streamed from the client only: how it refuses is not known";
        }
    }
}

TEST_F(KsUsersNetTest, AccountsAddedInClientModeSurviveARestart)
{
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    {
        // The scope ends this client's channel before the server it talks to is deleted.
        Client client;
        ASSERT_TRUE(client.Connect("user", Digest("user")).success());
        EXPECT_TRUE(client.AddUser("bob", Digest("bob"), "Bob"));
        EXPECT_TRUE(client.ChangePassword("user", Digest("user"), Digest("user-2")));
    }
    Stop();
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    Client client;
    // The stored default account, with its changed password, wins over the built-in one.
    EXPECT_FALSE(client.Connect("user", Digest("user")).success());
    ASSERT_TRUE(client.Connect("user", Digest("user-2")).success());
    EXPECT_TRUE(client.Connect("bob", Digest("bob")).success());
    const zelGrpc::GetUsersInfoReply users = client.Users();
    // Two accounts, not three: the stored "user" takes the place of the built-in one, and bob
    // follows in the order of adding.
    ASSERT_EQ(users.userinfolist_size(), 2);
    EXPECT_EQ(users.userinfolist(0).username(), "user");
    EXPECT_EQ(users.userinfolist(1).username(), "bob");
}

// Client mode sets a broken file aside and starts with the built-in account. Box mode refuses to
// start on the same bytes, as ACorruptAccountsFileStopsTheStartAndIsKept shows.
TEST_F(KsUsersNetTest, AnUnreadableAccountsFileIsKeptAsideAndTheClientRunsOn)
{
    WriteAll(AccountsFile(), "<Root><UserAccount userName=");
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    // The end of the kept file's name varies, so it is found by pattern; exactly one copy must
    // have been made.
    const QStringList aside = QDir(KsCfgFolder()).entryList({"ServerAccounts.bin.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(ReadAll(KsCfgFolder() + "/" + aside[0]), QByteArray("<Root><UserAccount userName="));
    EXPECT_TRUE(log.join('\n').contains("cannot be read; it was kept as")) << log.join('\n').toStdString();
    Client client;
    ASSERT_TRUE(client.Connect("user", Digest("user")).success());
    EXPECT_TRUE(client.AddUser("bob", Digest("bob")));
    // Adding bob saves the accounts again, and that must not touch the kept copy.
    EXPECT_EQ(ReadAll(KsCfgFolder() + "/" + aside[0]), QByteArray("<Root><UserAccount userName="));
}

// The work factor at which one password check takes about ms milliseconds here.
int IterationsFor(int ms)
{
    // Sealing is done before the clock starts, so just the check is timed. Checking a different
    // digest times the refusal, which is what the flood causes.
    const QByteArray seal = KsPasswordHash::Seal(KsPasswordHash::DigestOf("a"), 20000);
    QElapsedTimer clock;
    clock.start();
    KsPasswordHash::Verify(seal, KsPasswordHash::DigestOf("b"));
    // At least 1, since a check faster than the clock's millisecond would divide by zero below.
    const qint64 spent = std::max<qint64>(1, clock.elapsed());
    // Scales linearly: if 20000 rounds took 10 ms and 600 ms are wanted, this gives 20000 * 600 /
    // 10 = 1200000, capped at the largest factor allowed. The product is formed as int, so ms must
    // not exceed 107374.
    return int(std::min<qint64>(KsPasswordHash::kMaxIterations, 20000 * ms / spent));
}

TEST_F(KsUsersNetTest, AFloodOfFailedLoginsHoldsUpNoOtherClient)
{
    constexpr int kCheckMs = 600;
    // Replaces the low factor written by SetUp, and must be in place before the server starts.
    WriteAll(KsCfgFolder() + "/AccountSettings.ini",
             QString("PasswordHashIterations=%1\n").arg(IterationsFor(kCheckMs)).toUtf8());
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    Client client;
    ASSERT_TRUE(client.Connect("user", Digest("user")).success());

    constexpr int kFlood = 8;
    std::atomic<int> sent{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> flood;
    for (int i = 0; i < kFlood; ++i) {
        // These threads use stubs of their own because Client turns the Qt event loop, which
        // belongs to the main thread.
        flood.emplace_back([&] {
            auto stub = zelGrpc::ZelGrpc::NewStub(
                grpc::CreateChannel(ManagementAddress(), grpc::InsecureChannelCredentials()));
            grpc::ClientContext context;
            context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
            zelGrpc::ConnectUserRequest req;
            req.set_username("user");
            req.set_password(Digest("wrong"));
            req.set_ipaddress("127.0.0.1");
            req.set_portnr(ManagementPort());
            zelGrpc::ConnectUserReply reply;
            // Counted before the call goes out, so reaching kFlood says that the threads are about
            // to call, not that the server has the requests. The pump of 600 / 4 = 150 ms below
            // gives them time to arrive.
            ++sent;
            if (stub->ConnectUser(&context, req, &reply).ok() && !reply.success())
                ++refused;
        });
    }
    // While the checks of the flood run, another client's command goes through: it is
    // answered before the first of them has ended, whatever the machine's load makes of their
    // time, as it does not queue behind them.
    nettest::WaitUntil([&] { return sent.load() == kFlood; }, 10000);
    nettest::Pump(kCheckMs / 4);
    EXPECT_EQ(client.Users().userinfolist_size(), 1);
    // Still 0 means that the command overtook the first password check. Had it queued behind the
    // flood, at least one refusal would have come first.
    EXPECT_EQ(refused.load(), 0) << "answered after failed logins had been refused";
    // The event loop must keep turning until the answers are in; joining the threads straight away
    // would block the thread the server needs.
    nettest::WaitUntil([&] { return refused.load() == kFlood; }, 60000);
    for (std::thread& t : flood)
        t.join();
    EXPECT_EQ(refused.load(), kFlood);
}

// Takes box-mode accounts through adding, editing, password changes and deletion, then checks the
// file on disk and a second server that loads it.
TEST_F(KsUsersNetTest, AccountsSurviveARestartSealedAndWithoutBackup)
{
    // With no file the first start falls back on the built-in "admin" account, which the login
    // below relies on.
    ASSERT_FALSE(QFile::exists(AccountsFile()));
    VelRes started = StartBox();
    ASSERT_FALSE(started.HasError()) << started.ToString().toStdString();
    {
        Client client;
        const zelGrpc::ConnectUserReply admin = client.Connect("admin", Digest("admin"));
        ASSERT_TRUE(admin.success());
        EXPECT_TRUE(client.AddUser("bob", Digest("bob-1"), "Bob"));
        EXPECT_FALSE(client.AddUser("bob", Digest("other")));
        EXPECT_TRUE(client.LastErrorHas(KsErr::AcctUserNameExists));
        EXPECT_TRUE(client.AddUser("carol", Digest("carol")));
        EXPECT_TRUE(client.EditUser("bob", "Robert", 7, "robert@example.org"));
        EXPECT_FALSE(client.EditUser("nobody", "x", 1, "x"));
        EXPECT_TRUE(client.LastErrorHas(KsErr::AcctAccountNotFound));
        // The failed change must leave bob-1 valid, which the next successful change depends on.
        EXPECT_FALSE(client.ChangePassword("bob", Digest("bob-0"), Digest("bob-2")));
        EXPECT_TRUE(client.LastErrorHas(KsErr::AcctPasswordInvalid));
        EXPECT_TRUE(client.ChangePassword("bob", Digest("bob-1"), Digest("bob-2")));
        EXPECT_TRUE(client.DeleteUser("carol"));
        EXPECT_FALSE(client.DeleteUser("carol"));

        // Another user's second connection: online until its last one ends.
        const zelGrpc::ConnectUserReply bob1 = client.Connect("bob", Digest("bob-2"));
        const zelGrpc::ConnectUserReply bob2 = client.Connect("bob", Digest("bob-2"));
        ASSERT_TRUE(bob1.success() && bob2.success());
        EXPECT_TRUE(client.Disconnect(bob1.uuid()));
        EXPECT_TRUE(client.Online("bob"));
        EXPECT_TRUE(client.Disconnect(bob2.uuid()));
        EXPECT_FALSE(client.Online("bob"));
        // The admin's own connection was never ended, so bob's disconnects must not have affected
        // it.
        EXPECT_TRUE(client.Online("admin"));
    }
    // The file is read after the server is gone, so nothing can still be writing to it.
    Stop();

    const QByteArray text = ReadAll(AccountsFile());
    EXPECT_TRUE(text.startsWith("<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n <UserAccount "))
        << text.constData();
    EXPECT_FALSE(QFile::exists(AccountsFile() + ".bak"));
    // The plain digests must not be found, neither the current ones nor bob's replaced one, since
    // a digest is enough to log in.
    for (const char* password : {"admin", "bob-1", "bob-2"})
        EXPECT_FALSE(text.contains(Digest(password).c_str())) << password;
    // One sealed password each for admin and bob; carol was deleted and must have left no entry.
    EXPECT_EQ(text.count("password=\"pbkdf2-sha512$"), 2);

    ASSERT_FALSE(StartBox().HasError());
    Client client;
    ASSERT_TRUE(client.Connect("admin", Digest("admin")).success());
    const zelGrpc::GetUsersInfoReply users = client.Users();
    ASSERT_EQ(users.userinfolist_size(), 2);
    EXPECT_EQ(users.userinfolist(0).username(), "admin");
    EXPECT_EQ(users.userinfolist(0).role(), 1);
    EXPECT_EQ(users.userinfolist(1).username(), "bob");
    EXPECT_EQ(users.userinfolist(1).fullname(), "Robert");
    EXPECT_EQ(users.userinfolist(1).role(), 7);
    EXPECT_EQ(users.userinfolist(1).emailaddress(), "robert@example.org");
    // The login with the old password is tried after the restart to show that the change itself
    // was stored, and not just held by the first server.
    EXPECT_FALSE(client.Connect("bob", Digest("bob-1")).success());
    EXPECT_TRUE(client.Connect("bob", Digest("bob-2")).success());
}

TEST_F(KsUsersNetTest, OlderPlainDigestsAreSealedOnLoad)
{
    const std::string digest = Digest("old-secret");
    // Builds a file whose password attribute holds the bare digest instead of a sealed value.
    WriteAll(AccountsFile(),
             QByteArray("<!DOCTYPE c4981ee6-2d79-11eb-adc1-0242ac120002>\n<Root>\n"
                        " <UserAccount userName=\"old\" fullName=\"Old\" role=\"3\" password=\"") +
                 digest.c_str() + "\"/>\n</Root>\n");
    ASSERT_FALSE(StartBox().HasError());
    // Checked before any login: loading alone must have rewritten the file.
    EXPECT_FALSE(ReadAll(AccountsFile()).contains(digest.c_str()));
    Client client;
    // Sealing changes the stored form, not the password, so the same digest still logs in.
    EXPECT_TRUE(client.Connect("old", digest).success());
}

TEST_F(KsUsersNetTest, ACorruptAccountsFileStopsTheStartAndIsKept)
{
    WriteAll(AccountsFile(), "<Root><UserAccount userName=");
    VelRes res = StartBox();
    EXPECT_TRUE(res.HasError());
    bool coded = false;
    // The result can hold several entries, so the code may stand at any position.
    for (int i = 0; i < res.Count(); ++i)
        coded |= res.At(i)->getCode() == KsErr::AcctFileOpenReadFailed;
    EXPECT_TRUE(coded) << res.ToString().toStdString();
    // The broken file stays in place under its own name with the same bytes, and no fresh accounts
    // file is written over it.
    EXPECT_EQ(ReadAll(AccountsFile()), QByteArray("<Root><UserAccount userName="));
}

// Sends three kinds of notification with an unresponsive client registered ahead of a live one,
// and bounds the delay that the first may cause by one call timeout.
TEST_F(KsUsersNetTest, NotificationsReachEveryLiveClientAndADeadOneDoesNotHoldThemUp)
{
    ASSERT_FALSE(Start(KarvoServer::kRunModeClient).HasError());
    Client client;
    ASSERT_TRUE(client.Connect("user", Digest("user")).success());
    testirq::SilentListener silent;
    testirq::NotificationClient live;
    ASSERT_NE(silent.getPort(), 0);
    ASSERT_NE(live.getPort(), 0);
    // The silent one first: the live one comes after it in every walk.
    ASSERT_TRUE(client.EnableIrq(true, silent.getPort()));
    ASSERT_TRUE(client.EnableIrq(true, live.getPort()));
    // Registering the same port again must not add a channel. The count below stays at 2, and the
    // waits for exactly one message would miss their mark if the live client were served twice.
    ASSERT_TRUE(client.EnableIrq(true, live.getPort()));
    KsIrq* irq = server->getMgmtEngine()->getIrq();
    EXPECT_EQ(irq->ChannelCount(), 2);

    // A generic hardware message that nothing in the server consumes, as a reader thread
    // delivers it.
    QElapsedTimer clock;
    clock.start();
    // Runs off the main thread, as a reader thread would, while the main loop turns. The router
    // takes ownership of the message.
    OffMain([this] {
        auto msg = std::make_unique<HwMsgGenericMsg>();
        msg->setMsgType(StatusSeverity::Error);
        msg->setErrCode(0xF0160001);
        msg->setMessage("abc");
        server->getProbes()->getRouter().TakeMsg(std::move(msg));
        return 0;
    });
    // One timeout for the silent client plus 2 seconds of slack; a second wait on it would not fit
    // if the timeout is longer than that slack.
    EXPECT_LT(clock.elapsed(), KsIrq::kCallTimeoutMs + 2000);
    ASSERT_TRUE(live.WaitFor([](const testirq::Received& r) { return r.hwUnitMsgs.size() == 1; }, 5000));
    const zelGrpc::HwUnitMsgRequest msg = live.Snapshot().hwUnitMsgs[0];
    // StatusSeverity::Error goes over the wire as 3.
    EXPECT_EQ(msg.type(), 3u);
    EXPECT_EQ(msg.errcode(), 0xF0160001u);
    EXPECT_EQ(msg.message(), "abc");

    // The probe-removal notice runs on the management queue: the queue is free again
    // within the call deadline.
    auto removed = std::make_unique<KsCmdUsbProbeEvent>();
    removed->setDetached(true);
    server->getMgmtEngine()->QueueCmd(std::move(removed));
    ASSERT_TRUE(live.WaitFor([](const testirq::Received& r) { return r.usbProbeEvents.size() == 1; }, 8000));
    EXPECT_TRUE(live.Snapshot().usbProbeEvents[0].detached());
    clock.restart();
    // An ordinary command serves as the probe: it is answered once the queue has finished with the
    // removal notice.
    EXPECT_EQ(client.Users().userinfolist_size(), 1);
    EXPECT_LT(clock.elapsed(), KsIrq::kCallTimeoutMs + 2000);

    // A routed interrupt carries the receiving channel's own address and port.
    auto routing = std::make_unique<KsCmdIrqRouting>();
    routing->setEnable(true);
    routing->setIpAddress(QHostAddress("127.0.0.1"));
    routing->setIrqPort(quint16(live.getPort()));
    routing->setUuids({77});
    server->getMgmtEngine()->QueueCmd(std::move(routing));
    auto interrupt = std::make_unique<KsCmdIrq>();
    interrupt->setIrq(true);
    interrupt->setUnitLinkUuid(77);
    interrupt->setIrqSource(9);
    server->getMgmtEngine()->QueueCmd(std::move(interrupt));
    ASSERT_TRUE(live.WaitFor([](const testirq::Received& r) { return r.irqs.size() == 1; }, 5000));
    EXPECT_EQ(live.Snapshot().irqs[0].ipaddress(), "127.0.0.1");
    EXPECT_EQ(live.Snapshot().irqs[0].portnr(), quint32(live.getPort()));
    EXPECT_EQ(live.Snapshot().irqs[0].irqsource(), 9u);

    ASSERT_TRUE(client.EnableIrq(false, live.getPort()));
    // Removal goes by port, so the silent client's channel is the one left.
    EXPECT_EQ(irq->ChannelCount(), 1);
}

} // namespace
