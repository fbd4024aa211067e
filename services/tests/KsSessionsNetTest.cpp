// The session RPCs of the management service against the real server object in client mode:
// reading, maintaining and using sessions, with the capture port each take-up allocates, on
// the test program's own ports.

#include "app/KarvoServer.h"
#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "proto/ZelGrpc.grpc.pb.h"
#include "resmgmt/RmCfgFile.h"
#include "services/internal/KsPasswordHash.h"
#include "testsupport/NetTestSupport.h"
#include "testsupport/TestPorts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

using nettest::OffMain;

namespace {

using Stub = zelGrpc::ZelGrpc::Stub;

// A gRPC channel connects lazily, so getting a stub says nothing about the port; only a call made
// on it does.
std::unique_ptr<Stub> StubOn(quint16 port)
{
    return zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(QString("127.0.0.1:%1").arg(port).toStdString(),
                                                         grpc::InsecureChannelCredentials()));
}

// Runs one blocking RPC through OffMain and returns its transport status. The deadline turns a
// server that does not answer into a failed status after 10 seconds instead of a hung test. The
// context is created inside the lambda because a ClientContext serves a single call.
template <typename Req, typename Rep>
grpc::Status CallOn(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*),
                    const Req& req, Rep* reply)
{
    return OffMain([&] {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
        return (stub.*rpc)(&context, req, reply);
    });
}

// For calls that have to get through. A refusal by the service usually arrives as an OK status
// with success() false in the reply, which is left to the caller to check; use CallOn where the
// status itself is the point.
template <typename Req, typename Rep>
Rep Call(Stub& stub, grpc::Status (Stub::*rpc)(grpc::ClientContext*, const Req&, Rep*), const Req& req)
{
    Rep reply;
    const grpc::Status status = CallOn(stub, rpc, req, &reply);
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
}

// Both are written in the braced lower-case form in which the service reports a client, so a reply
// can be compared with them as it stands.
constexpr const char* kClientA = "{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}";
constexpr const char* kClientB = "{0a1b2c3d-0000-4000-8000-00000000000b}";

class KsSessionsNetTest : public ::testing::Test
{
protected:
    // The order matters: XDG_DATA_HOME has to point to the temporary folder before KsCfgFolder is
    // asked for a path and before the server starts, so that settings, accounts and sessions stay
    // within this test.
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QDir().mkpath(KsCfgFolder());
        QFile settings(KsCfgFolder() + "/AccountSettings.ini");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The lowest work factor keeps the logins quick.
        settings.write("PasswordHashIterations=1000\n");
        // Closing flushes the buffered line, so the settings are on disk when the server starts
        // next.
        settings.close();
        StartServer();
    }

    // gtest also calls this after a fatal failure in SetUp, when server may still be null;
    // deleting a null pointer does nothing.
    void TearDown() override { delete server; }

    // Also works as a restart. The old server has to go first because the new one uses the same
    // ports. User connections end with it, while what was saved in the data folder is there for
    // the new server to load.
    void StartServer()
    {
        delete server;
        server = new KarvoServer(false, nullptr, ports);
        server->setRunMode(KarvoServer::kRunModeClient);
        ASSERT_FALSE(server->Start(true, true, true).HasError());
        management = StubOn(ports.management);
    }

    // The default user of client mode, an administrator.
    void ConnectUser(const char* user = "user", const char* password = "user")
    {
        zelGrpc::ConnectUserRequest req;
        req.set_username(user);
        // The request carries the digest of the password, never its plain text.
        req.set_password(KsPasswordHash::DigestOf(password).toStdString());
        req.set_ipaddress("127.0.0.1");
        req.set_portnr(ports.management);
        ASSERT_TRUE(Call(*management, &Stub::ConnectUser, req).success()) << LastError();
    }

    // Joins the messages of the reply, one to a line. The status is not checked, so a failed call
    // reads as an empty string. Where it is streamed into an assertion, gtest evaluates it only
    // when that assertion fails.
    std::string LastError(Stub* stub = nullptr)
    {
        zelGrpc::LastErrorReply reply;
        CallOn(stub ? *stub : *management, &Stub::LastError, zelGrpc::LastErrorRequest(), &reply);
        std::string all;
        for (const zelGrpc::ErrorReply& e : reply.error())
            all += e.errormessage() + "\n";
        return all;
    }

    quint32 NewUuid()
    {
        const auto reply = Call(*management, &Stub::SessionNewUuid, zelGrpc::SessionNewUuidRequest());
        EXPECT_TRUE(reply.success());
        return reply.uuid();
    }

    int Count() { return Call(*management, &Stub::SessionCount, zelGrpc::SessionCountRequest()).sessions(); }

    zelGrpc::GetSessionInfoReply Info(quint32 uuid)
    {
        zelGrpc::GetSessionInfoRequest req;
        req.set_byuuid(true);
        req.set_uuid(uuid);
        return Call(*management, &Stub::GetSessionInfo, req);
    }

    // Lists two permitted users in a fixed order, which the test that reads allowedusers(1) as ann
    // depends on. The service's verdict is returned unchecked so that a test can also expect a
    // refusal.
    bool Add(quint32 uuid, const char* name)
    {
        zelGrpc::SessionAddRequest req;
        req.mutable_sessioninfo()->set_uuid(uuid);
        req.mutable_sessioninfo()->set_name(name);
        req.mutable_sessioninfo()->set_notes("bench");
        req.mutable_sessioninfo()->mutable_users()->set_allowallusers(false);
        req.mutable_sessioninfo()->mutable_users()->add_allowedusers("user");
        req.mutable_sessioninfo()->mutable_users()->add_allowedusers("ann");
        return Call(*management, &Stub::SessionAdd, req).success();
    }

    // Connect and disconnect are always opposites here, so a request with neither has to be built
    // by hand. When leaving, dataPort names the capture port to give up; when taking up a session
    // it stays 0, as the server chooses the port.
    zelGrpc::SessionUseReply Use(quint32 session, const char* user, const char* client, bool connect,
                                 quint32 dataPort = 0)
    {
        zelGrpc::SessionUseRequest req;
        req.set_sessionuuid(session);
        req.set_username(user);
        req.set_connect(connect);
        req.set_disconnect(!connect);
        req.set_clientname("bench client");
        req.set_clientuuid(client);
        req.set_dataportnr(dataPort);
        req.set_irqport(7777);
        return Call(*management, &Stub::SessionUse, req);
    }

    // Reads the stored sessions from disk, past the running server, to show what has been saved. A
    // file that cannot be opened reads as empty.
    static QByteArray SessionsFile()
    {
        QFile file(SessionsCfgFile().getPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    const KsPorts ports = nettest::TestPorts();
    // Outlives the server, which TearDown deletes before the fixture's members are destroyed.
    QTemporaryDir data;
    KarvoServer* server = nullptr;
    std::unique_ptr<Stub> management;
};

TEST_F(KsSessionsNetTest, SessionsAreAddedUpdatedAndRemovedAndStoredAtOnce)
{
    ConnectUser();
    const quint32 first = NewUuid();
    const quint32 uuid = NewUuid();
    EXPECT_GT(uuid, first);
    // Later counts are compared with this one, so the test does not depend on the list being empty
    // at the start.
    const int before = Count();
    ASSERT_GE(before, 0);

    ASSERT_TRUE(Add(uuid, "bench")) << LastError();
    EXPECT_FALSE(Add(uuid, "again")) << "a uuid listed already";
    EXPECT_EQ(Count(), before + 1);
    zelGrpc::GetSessionInfoReply info = Info(uuid);
    ASSERT_TRUE(info.success());
    EXPECT_EQ(info.sessioninfo().name(), "bench");
    EXPECT_EQ(info.sessioninfo().notes(), "bench");
    ASSERT_EQ(info.sessioninfo().users().allowedusers_size(), 2);
    EXPECT_EQ(info.sessioninfo().users().allowedusers(1), "ann");
    EXPECT_FALSE(info.sessioninfo().state().inuse());
    // A free session reports the null uuid written out, not an empty string.
    EXPECT_EQ(info.sessioninfo().state().clientuuid(), "{00000000-0000-0000-0000-000000000000}");

    zelGrpc::SessionUpdateRequest update;
    update.mutable_sessionupdate()->set_uuid(uuid);
    update.mutable_sessionupdate()->set_name("renamed");
    update.mutable_usersupdate()->set_allowallusers(true);
    EXPECT_TRUE(Call(*management, &Stub::SessionUpdate, update).success()) << LastError();
    // A logical unit the session does not have: nothing of the update stays.
    update.mutable_sessionupdate()->set_name("lost");
    // The reused request still carries the session's uuid, and its new name and user setting would
    // be accepted by themselves. Only unit 999999 is wrong, so the reads below show that one bad
    // part refuses the whole update: the name stays "renamed" and allowallusers stays true.
    update.mutable_usersupdate()->set_allowallusers(false);
    update.add_logicunitupdate()->set_uuid(999999);
    EXPECT_FALSE(Call(*management, &Stub::SessionUpdate, update).success());
    EXPECT_NE(LastError().find("999999"), std::string::npos);
    info = Info(uuid);
    EXPECT_EQ(info.sessioninfo().name(), "renamed");
    EXPECT_TRUE(info.sessioninfo().users().allowallusers());

    zelGrpc::GetSessionInfoRequest missing;
    missing.set_byuuid(true);
    missing.set_uuid(999999);
    EXPECT_FALSE(Call(*management, &Stub::GetSessionInfo, missing).success());

    // Every change is in Sessions.cfg at once.
    EXPECT_TRUE(SessionsFile().contains("renamed"));
    // The refused name must not have reached the disk either, not even for the time until the next
    // save.
    EXPECT_FALSE(SessionsFile().contains("lost"));
    zelGrpc::SessionRemoveRequest remove;
    remove.set_uuid(uuid);
    EXPECT_TRUE(Call(*management, &Stub::SessionRemove, remove).success()) << LastError();
    EXPECT_EQ(Count(), before);
    EXPECT_FALSE(Info(uuid).success());
    EXPECT_FALSE(SessionsFile().contains("renamed"));
}

TEST_F(KsSessionsNetTest, AdministeringSessionsNeedsTheAdministratorRole)
{
    ConnectUser();
    zelGrpc::AddUserRequest add;
    add.mutable_userinfo()->set_username("ann");
    // Role 2 is an ordinary user; the administrator has role 1.
    add.mutable_userinfo()->set_role(2);
    add.set_password(KsPasswordHash::DigestOf("ann-pw").toStdString());
    ASSERT_TRUE(Call(*management, &Stub::AddUser, add).success()) << LastError();
    // Only ann's connection from here now.
    StartServer();
    // The restart ended the administrator's connection from this client, which could otherwise
    // count in favour of ann's request. Her account is still known because AddUser had saved it to
    // the data folder.
    ConnectUser("ann", "ann-pw");
    const int before = Count();
    // Drawing a new uuid is open to ann as well, and NewUuid expects it to succeed. Only adding
    // the session is refused.
    EXPECT_FALSE(Add(NewUuid(), "mine"));
    EXPECT_NE(LastError().find("administrator"), std::string::npos) << LastError();
    EXPECT_EQ(Count(), before);
}

TEST_F(KsSessionsNetTest, TakingUpASessionGivesItsOwnPortAndLeavingReleasesIt)
{
    ConnectUser();
    const quint32 a = NewUuid();
    const quint32 b = NewUuid();
    ASSERT_TRUE(Add(a, "a"));
    ASSERT_TRUE(Add(b, "b"));

    const zelGrpc::SessionUseReply taken = Use(a, "user", kClientA, true);
    ASSERT_TRUE(taken.success()) << LastError();
    // The port comes from the capture range of the test's own port set, and both ends of that
    // range are valid.
    ASSERT_GE(taken.portnr(), ports.firstCapture);
    ASSERT_LE(taken.portnr(), ports.lastCapture);
    EXPECT_FALSE(taken.targetfolder().empty());
    // The folder exists on disk by the time the reply arrives; the client is not left to create
    // it.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(taken.targetfolder())).isDir());
    // The capture port serves its own RPCs.
    std::unique_ptr<Stub> unit = StubOn(quint16(taken.portnr()));
    // An answer on this port is the sign used from here on that the capture service is still up.
    // What the reply says does not matter.
    zelGrpc::LastErrorReply unitError;
    EXPECT_TRUE(CallOn(*unit, &Stub::LastError, zelGrpc::LastErrorRequest(), &unitError).ok());

    const zelGrpc::GetSessionInfoReply info = Info(a);
    EXPECT_TRUE(info.sessioninfo().state().inuse());
    EXPECT_EQ(info.sessioninfo().state().username(), "user");
    EXPECT_EQ(info.sessioninfo().state().clientname(), "bench client");
    EXPECT_EQ(info.sessioninfo().state().clientuuid(), kClientA);

    // Another client is refused, naming the holder, and gets no port.
    const zelGrpc::SessionUseReply refused = Use(a, "user", kClientB, true);
    // Both requests name the same user, so it is the client uuid that tells the holder from a
    // stranger.
    EXPECT_FALSE(refused.success());
    EXPECT_EQ(refused.portnr(), 0u);
    EXPECT_NE(LastError().find("User user on client bench client"), std::string::npos) << LastError();
    // Nor can it take the holder's port away by leaving.
    EXPECT_FALSE(Use(a, "user", kClientB, false, taken.portnr()).success());
    EXPECT_TRUE(CallOn(*unit, &Stub::LastError, zelGrpc::LastErrorRequest(), &unitError).ok());

    // A second user, connected beside the first, takes up a second session: a port of its own.
    zelGrpc::AddUserRequest add;
    add.mutable_userinfo()->set_username("ann");
    add.mutable_userinfo()->set_role(2);
    add.set_password(KsPasswordHash::DigestOf("ann-pw").toStdString());
    ASSERT_TRUE(Call(*management, &Stub::AddUser, add).success()) << LastError();
    // There is no restart this time, so both users stay connected while each holds a session.
    ConnectUser("ann", "ann-pw");
    const zelGrpc::SessionUseReply second = Use(b, "ann", kClientB, true);
    ASSERT_TRUE(second.success()) << LastError();
    EXPECT_NE(second.portnr(), taken.portnr());
    EXPECT_EQ(Info(b).sessioninfo().state().username(), "ann");
    // A session's leave never releases another session's port.
    EXPECT_FALSE(Use(b, "ann", kClientB, false, taken.portnr()).success());
    // This client does hold session b, so its leave was refused because of the port, which belongs
    // to session a. The port still answering shows that nothing was shut down before the refusal.
    EXPECT_TRUE(CallOn(*unit, &Stub::LastError, zelGrpc::LastErrorRequest(), &unitError).ok());

    // Leaving frees the port; the next take-up gets it again.
    ASSERT_TRUE(Use(a, "user", kClientA, false, taken.portnr()).success()) << LastError();
    EXPECT_FALSE(Info(a).sessioninfo().state().inuse());
    const zelGrpc::SessionUseReply again = Use(a, "user", kClientA, true);
    ASSERT_TRUE(again.success()) << LastError();
    // Ports are given out lowest first. The second session still holds a later one, so the port
    // just freed is the lowest free port again.
    EXPECT_EQ(again.portnr(), taken.portnr());

    // With neither connect nor disconnect set, the RPC itself ends as CANCELLED, where the
    // refusals above came as an OK status with success() false. Call would report that as a
    // failure, hence CallOn.
    zelGrpc::SessionUseRequest none;
    none.set_sessionuuid(a);
    zelGrpc::SessionUseReply untouched;
    EXPECT_EQ(CallOn(*management, &Stub::SessionUse, none, &untouched).error_code(),
              grpc::StatusCode::CANCELLED);
}

} // namespace
