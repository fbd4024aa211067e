// The box's program on two simulated boards, as a client reaches it: a user connection, the
// sessions that the boards' units brought, a capture port per session taken up, and on it
// the registers of that session's board; the session RPCs, each change kept in Sessions.cfg
// across a restart.

#include "testsupport/BoxProcessFixture.h"
#include "testsupport/GrpcCalls.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

using namespace grpccalls;

constexpr const char* kClient = "{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}";
constexpr const char* kNoClient = "{00000000-0000-0000-0000-000000000000}";

// Board 0 in slot 1 with one probe unit, board 1 in slot 2 with two: three logical units,
// one default session each.
class BoxSessionsProcessTest : public BoxProcessFixture
{
protected:
    static constexpr int kDefaultSessions = 3;

    void SetUp() override
    {
        BoxProcessFixture::SetUp();
        MakeBox({{0, "01:00.0", ""}, {1, "02:00.0", "units=2"}});
    }

    // Started, the box's administrator connected and the resources loaded.
    void StartAndConnect()
    {
        Start();
        management = StubOn(ports.management);
        ASSERT_TRUE(Call(*management, &Stub::ConnectUser, ConnectRequest("admin", "admin", ports.management))
                        .success())
            << LastError(*management);
        // The resources are loaded on the start-up's thread, behind "up and running".
        QElapsedTimer clock;
        clock.start();
        while (Count() <= 0 && clock.elapsed() < 20000)
            QThread::msleep(50);
        ASSERT_GT(Count(), 0) << output.toStdString();
    }

    int Count() { return Call(*management, &Stub::SessionCount, zelGrpc::SessionCountRequest()).sessions(); }

    zelGrpc::GetSessionInfoReply InfoAt(quint32 index)
    {
        zelGrpc::GetSessionInfoRequest req;
        req.set_byindex(true);
        req.set_index(index);
        return Call(*management, &Stub::GetSessionInfo, req);
    }

    zelGrpc::GetSessionInfoReply Info(quint32 uuid)
    {
        zelGrpc::GetSessionInfoRequest req;
        req.set_byuuid(true);
        req.set_uuid(uuid);
        return Call(*management, &Stub::GetSessionInfo, req);
    }

    quint32 NewUuid()
    {
        const auto reply = Call(*management, &Stub::SessionNewUuid, zelGrpc::SessionNewUuidRequest());
        EXPECT_TRUE(reply.success()) << LastError(*management);
        return reply.uuid();
    }

    bool OpenToAll(const zelGrpc::SessionInfo& session)
    {
        zelGrpc::SessionUpdateRequest update;
        update.mutable_sessionupdate()->set_uuid(session.uuid());
        update.mutable_sessionupdate()->set_name(session.name());
        update.mutable_usersupdate()->set_allowallusers(true);
        return Call(*management, &Stub::SessionUpdate, update).success();
    }

    zelGrpc::SessionUseReply Use(quint32 session, bool connect, quint32 dataPort = 0)
    {
        zelGrpc::SessionUseRequest req;
        req.set_sessionuuid(session);
        req.set_username("admin");
        req.set_connect(connect);
        req.set_disconnect(!connect);
        req.set_clientname("box client");
        req.set_clientuuid(kClient);
        req.set_dataportnr(dataPort);
        return Call(*management, &Stub::SessionUse, req);
    }

    // A platform register of the board behind a capture port: written when write is set,
    // else read.
    static zelGrpc::MmrAccessReply Platform(Stub& unit, bool write, quint32 address, quint32 data = 0)
    {
        zelGrpc::MmrAccessRequest access;
        access.set_write(write);
        access.set_address(address);
        access.set_data(data);
        access.set_mask(0xFFFF);
        return Call(unit, &Stub::MmrAccess, access);
    }

    std::unique_ptr<Stub> management;
};

TEST_F(BoxSessionsProcessTest, EachSessionsCapturePortReadsTheRegistersOfItsOwnBoard)
{
    StartAndConnect();
    ASSERT_EQ(Count(), kDefaultSessions);

    // The first session is the unit of the board in slot 1, the second the first unit of the
    // board in slot 2.
    std::unique_ptr<Stub> units[2];
    for (quint32 i = 0; i < 2; ++i) {
        const zelGrpc::GetSessionInfoReply info = InfoAt(i);
        ASSERT_TRUE(info.success()) << LastError(*management);
        ASSERT_EQ(info.sessioninfo().logicalunit_size(), 1);
        ASSERT_EQ(info.sessioninfo().logicalunit(0).connectorid_size(), 1);
        EXPECT_EQ(info.sessioninfo().logicalunit(0).connectorid(0) >> 16, i + 1);
        ASSERT_TRUE(OpenToAll(info.sessioninfo())) << LastError(*management);
        const zelGrpc::SessionUseReply taken = Use(info.sessioninfo().uuid(), true);
        ASSERT_TRUE(taken.success()) << LastError(*management);
        units[i] = StubOn(taken.portnr());
    }

    // What the simulated FPGA of either board holds: its revision and build registers.
    for (auto& unit : units) {
        const zelGrpc::MmrAccessReply revision = Platform(*unit, false, 0xFF);
        ASSERT_TRUE(revision.success()) << LastError(*unit);
        EXPECT_EQ(revision.data(), 0x0102u);
        zelGrpc::MmrAccesProbeRequest build;
        build.set_bank(0);
        build.mutable_mmracces()->set_type(0);
        build.mutable_mmracces()->set_addr(0xFC);
        const zelGrpc::MmrAccesProbeReply reply = Call(*unit, &Stub::MmrAccesProbe, build);
        ASSERT_TRUE(reply.success()) << LastError(*unit);
        ASSERT_EQ(reply.data_size(), 1);
        EXPECT_EQ(reply.data(0), 0x8001u);
    }

    // Each port reaches its own board: a scratch register written through one is not the
    // other's.
    ASSERT_TRUE(Platform(*units[0], true, 0x00, 0x1111).success()) << LastError(*units[0]);
    ASSERT_TRUE(Platform(*units[1], true, 0x00, 0x2222).success()) << LastError(*units[1]);
    EXPECT_EQ(Platform(*units[0], false, 0x00).data(), 0x1111u);
    EXPECT_EQ(Platform(*units[1], false, 0x00).data(), 0x2222u);
    // A client that leaves its channels open holds each capture port's stop for the grace
    // time of its gRPC server.
    for (auto& unit : units)
        unit.reset();
    Stop();
}

TEST_F(BoxSessionsProcessTest, SessionsAreMaintainedAndKeptInSessionsCfgAcrossARestart)
{
    StartAndConnect();
    ASSERT_EQ(Count(), kDefaultSessions);
    const quint32 first = NewUuid();
    const quint32 added = NewUuid();
    EXPECT_GT(added, first);

    // A default session: its board's slot and connector, its lanes, nobody using it.
    const zelGrpc::GetSessionInfoReply defaults = InfoAt(2);
    ASSERT_TRUE(defaults.success()) << LastError(*management);
    const zelGrpc::SessionInfo& session = defaults.sessioninfo();
    EXPECT_EQ(session.name(), "User session 3");
    ASSERT_EQ(session.logicalunit_size(), 1);
    const zelGrpc::SessionInfo::LogicalUnit& unit = session.logicalunit(0);
    // Slot 2, connector 1 (the board's second probe unit).
    ASSERT_EQ(unit.connectorid_size(), 1);
    EXPECT_EQ(unit.connectorid(0), 2u * 65536u + 1u);
    ASSERT_EQ(unit.usedlanes_size(), 4);
    EXPECT_EQ(unit.usedlanes(3), 3u);
    EXPECT_FALSE(session.state().inuse());
    EXPECT_EQ(session.state().clientuuid(), kNoClient);

    // A session of the same logical unit, added, renamed and opened to all; then an update
    // naming a logical unit that does not exist, of which nothing stays.
    zelGrpc::SessionAddRequest add;
    add.mutable_sessioninfo()->set_uuid(added);
    add.mutable_sessioninfo()->set_name("bench");
    add.mutable_sessioninfo()->set_notes("kept");
    add.mutable_sessioninfo()->mutable_users()->add_allowedusers("admin");
    zelGrpc::SessionInfo::LogicalUnit* entry = add.mutable_sessioninfo()->add_logicalunit();
    entry->set_uuid(unit.uuid());
    entry->set_name("lane pair");
    entry->add_usedlanes(0);
    entry->add_usedlanes(1);
    ASSERT_TRUE(Call(*management, &Stub::SessionAdd, add).success()) << LastError(*management);
    zelGrpc::SessionUpdateRequest update;
    update.mutable_sessionupdate()->set_uuid(added);
    update.mutable_sessionupdate()->set_name("renamed");
    update.mutable_sessionupdate()->set_notes("kept");
    update.mutable_usersupdate()->set_allowallusers(true);
    zelGrpc::SessionUpdateRequest::LogicUnitUpdate* lanes = update.add_logicunitupdate();
    lanes->set_uuid(unit.uuid());
    lanes->set_name("lane pair");
    lanes->add_usedlanes(0);
    lanes->add_usedlanes(1);
    ASSERT_TRUE(Call(*management, &Stub::SessionUpdate, update).success()) << LastError(*management);
    update.mutable_sessionupdate()->set_name("lost");
    update.mutable_usersupdate()->set_allowallusers(false);
    update.add_logicunitupdate()->set_uuid(999999);
    EXPECT_FALSE(Call(*management, &Stub::SessionUpdate, update).success());
    EXPECT_NE(LastError(*management).find("999999"), std::string::npos);

    // A second added session, removed again.
    zelGrpc::SessionAddRequest gone;
    const quint32 removed = NewUuid();
    gone.mutable_sessioninfo()->set_uuid(removed);
    gone.mutable_sessioninfo()->set_name("short-lived");
    ASSERT_TRUE(Call(*management, &Stub::SessionAdd, gone).success()) << LastError(*management);
    zelGrpc::SessionRemoveRequest remove;
    remove.set_uuid(removed);
    ASSERT_TRUE(Call(*management, &Stub::SessionRemove, remove).success()) << LastError(*management);
    EXPECT_EQ(Count(), kDefaultSessions + 1);
    EXPECT_TRUE(Read("Sessions.cfg").contains("name=\"renamed\"")) << Read("Sessions.cfg").toStdString();
    EXPECT_FALSE(Read("Sessions.cfg").contains("short-lived"));
    EXPECT_FALSE(Read("Sessions.cfg").contains("lost"));

    // The same boards on the next start: the stored sessions, uuids and all.
    Stop();
    StartAndConnect();
    ASSERT_EQ(Count(), kDefaultSessions + 1);
    EXPECT_EQ(InfoAt(2).sessioninfo().uuid(), session.uuid());
    EXPECT_FALSE(Info(removed).success());
    const zelGrpc::GetSessionInfoReply kept = Info(added);
    ASSERT_TRUE(kept.success()) << LastError(*management);
    EXPECT_EQ(kept.sessioninfo().name(), "renamed");
    EXPECT_EQ(kept.sessioninfo().notes(), "kept");
    EXPECT_TRUE(kept.sessioninfo().users().allowallusers());
    ASSERT_EQ(kept.sessioninfo().logicalunit_size(), 1);
    EXPECT_EQ(kept.sessioninfo().logicalunit(0).uuid(), unit.uuid());
    EXPECT_EQ(kept.sessioninfo().logicalunit(0).usedlanes_size(), 2);
    // The connector ids are not stored: they come from the hardware again.
    EXPECT_EQ(kept.sessioninfo().logicalunit(0).connectorid_size(), 1);

    // Taken up, the kept session has a capture port that answers; leaving releases it, and
    // the next take-up gets it again.
    const zelGrpc::SessionUseReply taken = Use(added, true);
    ASSERT_TRUE(taken.success()) << LastError(*management);
    ASSERT_GE(taken.portnr(), ports.firstCapture);
    ASSERT_LE(taken.portnr(), ports.lastCapture);
    EXPECT_TRUE(Info(added).sessioninfo().state().inuse());
    EXPECT_EQ(Info(added).sessioninfo().state().clientuuid(), kClient);
    // Another client is refused, naming the holder, and gets no port.
    zelGrpc::SessionUseRequest other;
    other.set_sessionuuid(added);
    other.set_username("admin");
    other.set_connect(true);
    other.set_clientname("other client");
    other.set_clientuuid("{0a1b2c3d-0000-4000-8000-00000000000b}");
    const zelGrpc::SessionUseReply refused = Call(*management, &Stub::SessionUse, other);
    EXPECT_FALSE(refused.success());
    EXPECT_EQ(refused.portnr(), 0u);
    EXPECT_NE(LastError(*management).find("User admin on client box client"), std::string::npos)
        << LastError(*management);
    std::unique_ptr<Stub> port = StubOn(taken.portnr());
    zelGrpc::LastErrorReply none;
    EXPECT_TRUE(CallOn(*port, &Stub::LastError, zelGrpc::LastErrorRequest(), &none).ok());
    ASSERT_TRUE(Use(added, false, taken.portnr()).success()) << LastError(*management);
    EXPECT_FALSE(Info(added).sessioninfo().state().inuse());
    EXPECT_FALSE(CallOn(*port, &Stub::LastError, zelGrpc::LastErrorRequest(), &none).ok());
    const zelGrpc::SessionUseReply again = Use(added, true);
    ASSERT_TRUE(again.success()) << LastError(*management);
    EXPECT_EQ(again.portnr(), taken.portnr());

    zelGrpc::SessionUseRequest noFlag;
    noFlag.set_sessionuuid(added);
    zelGrpc::SessionUseReply untouched;
    EXPECT_EQ(CallOn(*management, &Stub::SessionUse, noFlag, &untouched).error_code(),
              grpc::StatusCode::CANCELLED);
    Stop();
}

} // namespace
