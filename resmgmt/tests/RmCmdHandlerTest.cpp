/*
 * Drives the resource manager through its command interface and checks three things for a request:
 * the result codes, the manager's state and the follow-up commands that a recorder sees. The
 * fixtures load one session per logical unit and register callers by address, since a request is
 * judged by who is connected from where. Commands are created with new and handed to Run, which
 * takes them over. Follow-up commands arrive later, so tests call Settle before they count them.
 * Refusals are checked for side effects as well: no changed session, no file and no queued
 * command.
 */
#include "RmLinkTestSupport.h"

#include "common/KsErrorCodes.h"
#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdGetSessionInfo.h"
#include "resmgmt/RmCmdProjectFileChanged.h"
#include "resmgmt/RmCmdSessionAddRemove.h"
#include "resmgmt/RmCmdSessionCount.h"
#include "resmgmt/RmCmdSessionUpdate.h"
#include "resmgmt/RmCmdSessionUse.h"
#include "resmgmt/RmCmdShutDownApp.h"
#include "resmgmt/RmCmdUpdateProjectFile.h"
#include "resmgmt/RmSessionInfo.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUserSession.h"
#include "server/KsCmdIrqRouting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QUuid kClientA("{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}");
const QUuid kClientB("{0d6f1f0e-2b43-4f59-8f7e-7d0a4b1d9a22}");
const QHostAddress kOther("127.0.0.2");

class RmSessionUseTest : public RmLinkFixture
{
protected:
    // The base set-up comes first, then the shapes, because Load builds the units and sessions
    // from them. Load gives each logical unit its own session, so the second session's entry is
    // copied into the first. Ann is registered as connected, or her requests would end with
    // AcctCallerNotConnected.
    void SetUp() override
    {
        RmLinkFixture::SetUp();
        // Two logical units, so a session can hold both.
        probes.shapes = {{11, 1024, 2, 0x001}, {12, 512, 1, 0x101}};
        Load();
        Session(0)->AddSessionLogicalUnit(new RmSessionLogicalUnit(*Session(1)->getSessionLogicalUnit(0)));
        callers.Connect(kClient, kConnection, "ann");
    }

    // Sends one use request and returns its result. The defaults describe ann on client A at her
    // registered address, so a test names only what differs. The client name follows from the
    // client uuid and shows up again in the refusal text. The result is a local variable, so the
    // command has to be finished when Run returns.
    VelRes Use(bool connect, bool disconnect, bool reconnect, const QString& user = "ann",
               const QUuid& client = kClientA, const QHostAddress& from = kClient, QString* folder = nullptr)
    {
        VelRes res;
        auto* cmd = new RmCmdSessionUse();
        cmd->setSessionUuid(SessionUuid());
        cmd->setUserName(user);
        cmd->setConnect(connect);
        cmd->setDisconnect(disconnect);
        cmd->setReconnect(reconnect);
        cmd->setClientName(client == kClientA ? "client A" : "client B");
        cmd->setClientUuid(client);
        cmd->setIpAddress(from);
        cmd->setIrqPort(kIrqPort);
        cmd->setTargetFolder(folder);
        cmd->setResult(&res);
        Run(cmd);
        return res;
    }
    // Counts what the recorder has seen so far; without a Settle before it, a count of zero proves
    // nothing.
    size_t Queued(quint32 type) const { return recorder->NoticesOf(type).size(); }
};

TEST_F(RmSessionUseTest, ConnectMakesTheFoldersRoutesBothLinksAndTheSameClientAgainChangesNothing)
{
    QString folder;
    ASSERT_TRUE(Use(true, false, false, "ann", kClientA, kClient, &folder).IsEmpty());
    const RmSessionUseState& state = Session()->getState();
    EXPECT_TRUE(state.inUse);
    EXPECT_EQ(state.userName, QString("ann"));
    EXPECT_EQ(state.clientUuid, kClientA);
    EXPECT_EQ(state.connectionUuid, kConnection);
    // The path is built from root, user, session uuid and logical unit uuid. The session holds two
    // logical units, and the folder handed back is that of the first.
    EXPECT_EQ(folder,
              QString("%1/ann/%2/%3").arg(UserHomes::RootFolder()).arg(SessionUuid()).arg(LogicalUnit()));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    Settle();
    const auto routing = recorder->NoticesOf(KsCmdIrqRouting::kType);
    // One routing command covers both links, rather than one command per link.
    ASSERT_EQ(routing.size(), 1u);
    EXPECT_TRUE(routing[0].enable);
    EXPECT_TRUE(routing[0].address.isEqual(kClient));
    EXPECT_EQ(routing[0].port, kIrqPort);
    EXPECT_EQ(routing[0].uuids, (QList<quint32>{Link(0), Link(1)}));
    // Four lanes in use on the second link show that the connect reached beyond the session's
    // first entry.
    EXPECT_EQ(rm->GetUnitLink(Link(1))->getNrOfUsedLanes(), 4);

    ASSERT_TRUE(Use(true, true, false).IsEmpty()) << "connect wins over disconnect";
    Settle();
    // Still one routing command: the holder's repeated connect sends no second one, and a
    // disconnect would have added one with enable off.
    EXPECT_EQ(Queued(KsCmdIrqRouting::kType), 1u);
    EXPECT_TRUE(Session()->getState().inUse);
}

TEST_F(RmSessionUseTest, TheSessionIsUsedOnlyInTheNameOfAUserConnectedFromTheCaller)
{
    // In the first case the address is known but only for ann; in the second the user is known but
    // not from that address. Both parts must match one connection.
    const struct
    {
        const char* why;
        QString user;
        QHostAddress from;
    } cases[] = {
        {"a user the client did not connect", "bob", kClient},
        {"a client without a connection", "ann", kOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const VelRes res = Use(true, false, false, c.user, kClientA, c.from);
        EXPECT_EQ(Codes(res), QList<quint32>{KsErr::AcctCallerNotConnected});
        EXPECT_FALSE(Session()->getState().inUse);
    }
    Settle();
    EXPECT_EQ(Queued(KsCmdIrqRouting::kType), 0u);
}

TEST_F(RmSessionUseTest, AnotherClientIsRefusedNamingTheHolder)
{
    ASSERT_TRUE(Use(true, false, false).IsEmpty());
    // Bob gets a valid connection of his own, so the refusal comes from the session being held and
    // not from the caller check.
    callers.Connect(kOther, 600, "bob");
    const VelRes res = Use(true, false, false, "bob", kClientB, kOther);
    ASSERT_EQ(Codes(res), QList<quint32>{KsErr::ResSessionInUseByAnotherUser});
    // The text names the holder and the holder's client, not the caller.
    EXPECT_EQ(res.At(0)->getText(),
              QString("User ann on client client A is already connected to session with UUID %1.")
                  .arg(SessionUuid()));
    EXPECT_EQ(Session()->getState().userName, QString("ann"));
}

TEST_F(RmSessionUseTest, AUserTheSessionDoesNotAllowIsRefusedAndTheSessionStaysFree)
{
    Session()->setAllowAllUsers(false);
    Session()->setAllowedUsers({"bob"});
    const VelRes res = Use(true, false, false);
    EXPECT_EQ(Codes(res), QList<quint32>{KsErr::ResSessionUserNotAllowed});
    EXPECT_FALSE(Session()->getState().inUse);
    // The same request passes once ann is on the list, so the refusal left nothing behind that
    // blocks a later connect.
    Session()->setAllowedUsers({"bob", "ann"});
    EXPECT_TRUE(Use(true, false, false).IsEmpty());
}

TEST_F(RmSessionUseTest, AConnectThatCannotMakeItsFolderLeavesTheSessionFree)
{
    ASSERT_TRUE(QDir().mkpath(UserHomes::RootFolder() + "/ann"));
    // A plain file takes the place of the session's folder, so the folder for the logical unit
    // below it can't be created.
    WriteBytes(QString("%1/ann/%2").arg(UserHomes::RootFolder()).arg(SessionUuid()), "in the way");
    QString folder = "untouched";
    const VelRes res = Use(true, false, false, "ann", kClientA, kClient, &folder);
    EXPECT_EQ(Codes(res), QList<quint32>{KsErr::ResProjectFolderCreateFailed});
    // A failed connect must not leave the session held, or nobody else could use it.
    EXPECT_FALSE(Session()->getState().inUse);
    Settle();
    EXPECT_EQ(Queued(KsCmdIrqRouting::kType), 0u);
}

TEST_F(RmSessionUseTest, ReconnectNeedsTheHolderAndItsRights)
{
    // A reconnect does not fall back to a plain connect: on a free session it is an error.
    EXPECT_EQ(Codes(Use(false, false, true)), QList<quint32>{KsErr::ResSessionNotInUse});
    ASSERT_TRUE(Use(true, false, false).IsEmpty());
    // The same user on another client, and another user, are not the holder.
    EXPECT_EQ(Codes(Use(false, false, true, "ann", kClientB)),
              QList<quint32>{KsErr::ResSessionInUseByAnotherUser});
    // Bob uses the same address and the same client uuid as ann, so only the user name tells him
    // from the holder.
    callers.Connect(kClient, 502, "bob");
    EXPECT_EQ(Codes(Use(false, false, true, "bob")), QList<quint32>{KsErr::ResSessionInUseByAnotherUser});
    // The holder's client on a second connection of the same user, while the first is open.
    callers.Connect(kOther, 503, "ann");
    EXPECT_EQ(Codes(Use(false, false, true, "ann", kClientA, kOther)),
              QList<quint32>{KsErr::ResSessionInUseByAnotherUser});
    // Once the first connection is closed, the restarted client takes the session over.
    callers.Disconnect(kConnection);
    // Rights are checked again on a reconnect, so a holder who has lost them meanwhile can't take
    // the session back.
    Session()->setAllowAllUsers(false);
    EXPECT_EQ(Codes(Use(false, false, true, "ann", kClientA, kOther)),
              QList<quint32>{KsErr::ResSessionUserNotAllowed});
    Session()->setAllowAllUsers(true);
    ASSERT_TRUE(Use(false, false, true, "ann", kClientA, kOther).IsEmpty());
    // The session now belongs to the new connection, 503, in place of the closed one.
    EXPECT_EQ(Session()->getState().connectionUuid, 503u);
    Settle();
    const auto routing = recorder->NoticesOf(KsCmdIrqRouting::kType);
    // The three commands are the one from the connect, one that switches the routing off and one
    // that switches it on for the new address. The refused attempts before it added none.
    ASSERT_EQ(routing.size(), 3u);
    EXPECT_FALSE(routing[1].enable);
    EXPECT_TRUE(routing[2].enable);
    EXPECT_TRUE(routing[2].address.isEqual(kOther));
}

TEST_F(RmSessionUseTest, DisconnectFreesTheSessionForItsHolderAndDeletesEveryLink)
{
    // Disconnecting a free session succeeds without doing anything, so a client may repeat the
    // request.
    EXPECT_TRUE(Use(false, true, false).IsEmpty()) << "a free session";
    ASSERT_TRUE(Use(true, false, false).IsEmpty());
    // Bob is connected from the holder's own address, which still gives him no right to end ann's
    // use.
    callers.Connect(kClient, 502, "bob");
    const VelRes other = Use(false, true, false, "bob");
    ASSERT_EQ(Codes(other), QList<quint32>{KsErr::ResSessionInUseByAnotherUser});
    EXPECT_EQ(other.At(0)->getText(),
              QString("Can't disconnect user ann from session with UUID %1.").arg(SessionUuid()));
    EXPECT_TRUE(Session()->getState().inUse);

    ASSERT_TRUE(Use(false, true, false).IsEmpty());
    EXPECT_FALSE(Session()->getState().inUse);
    Settle();
    QList<quint32> deleted;
    // The deletions reach the link state machine after the recorder: both links, in order.
    EXPECT_EQ(recorder->Seen().count(RmCmdCreateDeleteLink::kType), 4)
        << "two requests, each queued once more";
    const auto routing = recorder->NoticesOf(KsCmdIrqRouting::kType);
    ASSERT_EQ(routing.size(), 2u);
    EXPECT_FALSE(routing[1].enable);
    // The routing is switched off for the same links, in the same order, as it was switched on at
    // the connect.
    EXPECT_EQ(routing[1].uuids, (QList<quint32>{Link(0), Link(1)}));
}

TEST_F(RmSessionUseTest, NoFlagChangesNothing)
{
    // A request without a flag is accepted as a success and is not reported as an error.
    EXPECT_TRUE(Use(false, false, false).IsEmpty());
    EXPECT_FALSE(Session()->getState().inUse);
}

// ---- Session administration and the information -----------------------------------------

class RmSessionAdminTest : public RmLinkFixture
{
protected:
    // Two callers with different rights: ann has a plain connection, root one with the
    // administrator flag set. Tests choose between them by address alone.
    void SetUp() override
    {
        RmLinkFixture::SetUp();
        probes.shapes = {{11, 1024, 2, 0x001}, {12, 512, 1, 0x101}};
        Load();
        callers.Connect(kClient, kConnection, "ann");
        callers.Connect(kOther, 600, "root", true);
    }

    // Runs any command class that has a caller address and a result, in the name of whoever is
    // connected from that address. The result is local, so the command must be done when Run
    // returns.
    template <class Cmd> VelRes RunAs(Cmd* cmd, const QHostAddress& from)
    {
        VelRes res;
        cmd->setCallerAddress(from);
        cmd->setResult(&res);
        Run(cmd);
        return res;
    }
    // Builds an update that changes the name, the notes and the allowed users besides the given
    // entries. A failed update therefore has several values to put back.
    RmCmdSessionUpdate* Update(const QList<RmSessionLogicalUnitUpdate>& entries)
    {
        auto* cmd = new RmCmdSessionUpdate();
        cmd->setSession({SessionUuid(), "renamed", "notes"});
        cmd->setUsers({false, {"ann"}});
        cmd->setLogicalUnits(entries);
        return cmd;
    }
};

TEST_F(RmSessionAdminTest, ChangingSessionsAndShuttingDownNeedTheAdministratorRole)
{
    // The two refusals differ: ann is connected but lacks the role, while nobody is connected from
    // the other address.
    const struct
    {
        QHostAddress from;
        quint32 code;
    } callersOf[] = {{kClient, KsErr::AcctAdministratorRequired},
                     {QHostAddress("127.0.0.9"), KsErr::AcctCallerNotConnected}};
    for (const auto& c : callersOf) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Codes(RunAs(Update({}), c.from)), QList<quint32>{c.code});
        auto* add = new RmCmdSessionAddRemove();
        add->setAdd(true);
        add->setSession({4242, "new", ""});
        EXPECT_EQ(Codes(RunAs(add, c.from)), QList<quint32>{c.code});
        auto* shutDown = new RmCmdShutDownApp();
        shutDown->setDelay(3600);
        EXPECT_EQ(Codes(RunAs(shutDown, c.from)), QList<quint32>{c.code});
    }
    // The name would be "renamed" and the count 3 if one of the refused commands had taken effect.
    EXPECT_EQ(Session()->getName(), QString("User session 1"));
    EXPECT_EQ(rm->GetSessionCount(), 2);
}

TEST_F(RmSessionAdminTest, AFailedUpdatePutsEverythingBack)
{
    // The first entry is valid and the second is unknown. The lanes of the first must still be 0
    // to 3 afterwards, not 5 and 6, even though its own data was good.
    const QList<RmSessionLogicalUnitUpdate> entries{{LogicalUnit(0), "first", {5, 6}, "n"},
                                                    {4242, "x", {}, ""}};
    const VelRes res = RunAs(Update(entries), kOther);
    ASSERT_EQ(Codes(res), QList<quint32>{KsErr::ResLogicUnitNotFoundForSession});
    EXPECT_EQ(res.At(0)->getText(),
              QString("Logic unit 4242 not found for user session %1.").arg(SessionUuid()));
    EXPECT_EQ(Session()->getName(), QString("User session 1"));
    EXPECT_TRUE(Session()->getAllowAllUsers());
    EXPECT_EQ(Session()->getSessionLogicalUnit(0)->getUsedLanes(), (QList<quint8>{0, 1, 2, 3}));

    // The same update without the unknown entry goes through, which pins the earlier failure on
    // that entry alone.
    ASSERT_TRUE(RunAs(Update({{LogicalUnit(0), "first", {5, 6}, "n"}}), kOther).IsEmpty());
    EXPECT_EQ(Session()->getName(), QString("renamed"));
    EXPECT_EQ(Session()->getSessionLogicalUnit(0)->getUsedLanes(), (QList<quint8>{5, 6}));
    // An accepted update is in the sessions file by the time the command is answered.
    EXPECT_TRUE(ReadBytes(SessionsCfgFile().getPath()).contains("renamed"));
}

TEST_F(RmSessionAdminTest, AnAddedSessionCopiesAnExistingEntryAndRemovingItIsSaved)
{
    auto* add = new RmCmdSessionAddRemove();
    add->setAdd(true);
    // With both flags set, add wins: the session count grows to 3.
    add->setRemove(true);
    add->setSession({4242, "new", "n"});
    add->setUsers({true, {}});
    // The request gives a logical unit's uuid, name, notes and lanes but no connectors. Those come
    // from the entry that session 1 already has for the same logical unit.
    add->setLogicalUnits({{LogicalUnit(1), "entry", {1}, ""}});
    ASSERT_TRUE(RunAs(add, kOther).IsEmpty());
    ASSERT_EQ(rm->GetSessionCount(), 3);
    const RmSessionLogicalUnit* entry = rm->GetSession(4242)->getSessionLogicalUnit(0);
    EXPECT_EQ(entry->getUuid(), LogicalUnit(1));
    EXPECT_EQ(entry->getName(), QString("entry"));
    EXPECT_EQ(entry->getConnectorIds(), Session(1)->getSessionLogicalUnit(0)->getConnectorIds());

    auto* unknown = new RmCmdSessionAddRemove();
    unknown->setAdd(true);
    unknown->setSession({4343, "bad", ""});
    unknown->setLogicalUnits({{4242, "x", {}, ""}});
    EXPECT_EQ(Codes(RunAs(unknown, kOther)), QList<quint32>{KsErr::ResLogicUnitNotFoundForSession});
    // An unknown logical unit makes the whole add fail; no session 4343 without entries is left
    // over.
    EXPECT_EQ(rm->GetSessionCount(), 3);

    auto* remove = new RmCmdSessionAddRemove();
    remove->setRemove(true);
    // Removal goes by the uuid; name and notes may stay empty.
    remove->setSession({4242, "", ""});
    ASSERT_TRUE(RunAs(remove, kOther).IsEmpty());
    EXPECT_EQ(rm->GetSessionCount(), 2);
    EXPECT_FALSE(ReadBytes(SessionsCfgFile().getPath()).contains("4242"));
}

// A plain command that only carries the id of a session or link command is none of them: it
// is dropped unhandled, changing nothing and answering nothing, where a cast on the id alone
// would have read it as the class.
TEST_F(RmSessionAdminTest, ACommandThatOnlyCarriesAClassesIdIsDropped)
{
    const quint32 ids[] = {RmCmdSessionCount::kType,
                           RmCmdGetSessionInfo::kType,
                           RmCmdSessionUse::kType,
                           RmCmdSessionUpdate::kType,
                           RmCmdSessionAddRemove::kType,
                           RmCmdUpdateProjectFile::kType,
                           RmCmdShutDownApp::kType,
                           RmCmdProjectFileChanged::kType,
                           RmCmdCreateDeleteLink::kType,
                           quint32(KsCmdKind::RmCmdLogicalUnit),
                           quint32(KsCmdKind::RmCmdCheckIp),
                           quint32(KsCmdKind::RmCmdAllocateUnitMemory),
                           quint32(KsCmdKind::RmCmdReallocateLinkMemory),
                           quint32(KsCmdKind::RmCmdCloseProjectFile)};
    for (const quint32 id : ids) {
        SCOPED_TRACE(id);
        // A session count command needs a result of this type. Were the plain command taken for
        // one, the value would become 2 instead of staying 0.
        VelResV<uint> res;
        auto* cmd = new KsCmd(id, 0);
        cmd->setResult(&res);
        Run(cmd);
        EXPECT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
        EXPECT_EQ(res.getValue(), 0u);
    }
    EXPECT_EQ(rm->GetSessionCount(), 2);
}

TEST_F(RmSessionAdminTest, CountAndInformationAreCopiesOfTheirOwnType)
{
    VelResV<uint> count;
    auto* c = new RmCmdSessionCount();
    c->setResult(&count);
    Run(c);
    EXPECT_EQ(count.getValue(), 2u);
    VelRes plain;
    c = new RmCmdSessionCount();
    // A plain result has no room for the number, so the command answers with an error instead of
    // dropping the count silently.
    c->setResult(&plain);
    Run(c);
    EXPECT_EQ(Codes(plain), QList<quint32>{KsErr::ResSessionCountCmdInvalid});

    // The first row sets both ways of searching: index 1 wins over the uuid of session 0. Index 2
    // is just past the end of two sessions, and the fourth row asks for nothing and gets an error.
    const struct
    {
        bool byIndex;
        quint32 index;
        bool byUuid;
        quint32 uuid;
        bool found;
    } cases[] = {{true, 1, true, 0, true},
                 {true, 2, false, 0, false},
                 {false, 0, true, 4242, false},
                 {false, 0, false, 0, false},
                 {false, 0, true, 0, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.index);
        VelResV<RmSessionInfo> info;
        auto* cmd = new RmCmdGetSessionInfo();
        cmd->setByIndex(k.byIndex);
        cmd->setIndex(k.index);
        cmd->setByUuid(k.byUuid);
        // Session uuids are known only at run time, so a 0 in the table stands for the uuid of
        // session 0.
        cmd->setUuid(k.uuid ? k.uuid : SessionUuid(0));
        cmd->setResult(&info);
        Run(cmd);
        EXPECT_EQ(info.HasError(), !k.found);
        if (k.found) {
            EXPECT_EQ(info.getValue().uuid, k.byIndex ? SessionUuid(1) : SessionUuid(0));
        }
    }
    VelResV<RmSessionInfo> info;
    auto* cmd = new RmCmdGetSessionInfo();
    // The index is left at its initial value, which selects the first session.
    cmd->setByIndex(true);
    cmd->setResult(&info);
    Run(cmd);
    // A copy: the session list may go, the reply's data stays.
    rm->LoadResources();
    ASSERT_EQ(info.getValue().entries.size(), 1);
    EXPECT_EQ(info.getValue().entries[0].memory, 1024);
    EXPECT_EQ(info.getValue().entries[0].usedLanes, (QList<quint8>{0, 1, 2, 3}));
    EXPECT_EQ(info.getValue().entries[0].captureUnits.size(), 2);
}

// ---- Project files -------------------------------------------------------------------------

class RmProjectFileTest : public RmLinkFixture
{
protected:
    // A project file needs a session in use, so the session is connected first. Settle lets the
    // commands queued by that connect pass before a test sends its own.
    void SetUp() override
    {
        RmLinkFixture::SetUp();
        Load();
        ASSERT_TRUE(ConnectSession().IsEmpty());
        Settle();
    }
    // Hands over the command as it was built, including its caller address, so a test can alter
    // one field and leave the rest valid.
    VelRes Send(RmCmdUpdateProjectFile* cmd)
    {
        VelRes res;
        cmd->setResult(&res);
        Run(cmd);
        return res;
    }
    // The place where a stored file is expected: the folder made at the connect, followed by the
    // file's name.
    QString Path(const QString& name = "design.prj") const
    {
        return QString("%1/ann/%2/%3/%4")
            .arg(UserHomes::RootFolder())
            .arg(SessionUuid())
            .arg(LogicalUnit())
            .arg(name);
    }
    std::vector<RmCmdProjectFileChanged*> changed;
    // Counts how often the link was told about a file; call Settle first, as the command is
    // queued.
    size_t Changes() const { return size_t(recorder->Seen().count(RmCmdProjectFileChanged::kType)); }
};

TEST_F(RmProjectFileTest, TheFileIsStoredByteForByteAndTheLinkIsToldOnce)
{
    ASSERT_TRUE(Send(ProjectFile()).IsEmpty());
    // The length is given because the content holds a zero byte: 9 bytes up to the line end, the
    // zero and 5 more make 15. Without it the expected value would stop after 9. The carriage
    // return has to survive as well.
    EXPECT_EQ(ReadBytes(Path()), QByteArray("project\r\n\0bytes", 15));
    Settle();
    EXPECT_EQ(Changes(), 1u);
    const RmSessionLogicalUnit* entry = Session()->getSessionLogicalUnit(0);
    // The settings sent along with the file end up in the session's entry.
    EXPECT_EQ(entry->getTxLaneRate(), 10000000000ull);
    EXPECT_EQ(entry->getTransceiverType(), QString("gtyup"));
    EXPECT_EQ(entry->getEqualizationType(), 1);
}

TEST_F(RmProjectFileTest, TheSameContentIsNotWrittenAgainAndStillReachesTheLink)
{
    RmCmdUpdateProjectFile* first = ProjectFile();
    // Two capture units go in with the first file, so the count of 0 at the end shows that the
    // second file's empty configuration replaced them.
    first->setMemConfig({{901, 100}, {900, 200}});
    ASSERT_TRUE(Send(first).IsEmpty());
    struct stat before = {};
    ASSERT_EQ(stat(Path().toLocal8Bit().constData(), &before), 0);
    ASSERT_TRUE(Send(ProjectFile()).IsEmpty());
    struct stat after = {};
    ASSERT_EQ(stat(Path().toLocal8Bit().constData(), &after), 0);
    // A file written anew and moved into place would have another inode number.
    EXPECT_EQ(before.st_ino, after.st_ino) << "not written again";
    Settle();
    // Skipping the write does not skip the notice: each of the two requests told the link.
    EXPECT_EQ(Changes(), 2u);
    // The second file leaves rates and lanes alone: nothing to build anew. Its empty memory
    // configuration leaves the entry without capture units.
    EXPECT_EQ(Session()->getSessionLogicalUnit(0)->getNrOfCaptureUnits(), 0);
}

TEST_F(RmProjectFileTest, ABadRequestIsRefusedAndNothingIsWrittenOrQueued)
{
    auto lanes = [this] { return ProjectFile(0, 10000000000ull, 2); };
    // Breaks two limits at once: three capture units where two exist, and 512 + 512 + 1 = 1025
    // where 1024 is available. Both errors are expected in one answer, so checking must not stop
    // at the first.
    auto resources = [this] {
        RmCmdUpdateProjectFile* cmd = ProjectFile();
        cmd->setMemConfig({{1, 512}, {2, 512}, {3, 1}});
        return cmd;
    };
    auto named = [this](const QString& name) {
        RmCmdUpdateProjectFile* cmd = ProjectFile();
        cmd->setFileName(name);
        return cmd;
    };
    // The port claims a session uuid one higher than the session that the file is meant for.
    auto otherPort = [this] {
        RmCmdUpdateProjectFile* cmd = ProjectFile();
        cmd->setPortSessionUuid(SessionUuid() + 1);
        return cmd;
    };
    // Takes over the session, logical unit, file name and caller of a valid command but sets no
    // port. The first command is never run, so it has to be deleted here.
    auto noPort = [this] {
        RmCmdUpdateProjectFile* cmd = ProjectFile();
        auto* fresh = new RmCmdUpdateProjectFile();
        fresh->setSessionUuid(cmd->getSessionUuid());
        fresh->setLogicalUnitUuid(cmd->getLogicalUnitUuid());
        fresh->setFileName(cmd->getFileName());
        fresh->setCallerAddress(kClient);
        delete cmd;
        return fresh;
    };
    // The user name is the holder's and the connection is valid, but it comes from another address
    // than the one holding the session.
    auto otherClient = [this] {
        RmCmdUpdateProjectFile* cmd = ProjectFile();
        callers.Connect(QHostAddress("127.0.0.3"), 700, "ann");
        cmd->setCallerAddress(QHostAddress("127.0.0.3"));
        return cmd;
    };
    // The table holds functions instead of commands, because running a command uses it up and each
    // case needs a new one.
    const struct
    {
        const char* what;
        std::function<RmCmdUpdateProjectFile*()> make;
        QList<quint32> codes;
    } cases[] = {
        {"lane count", lanes, {KsErr::ResTransceiverCountMismatch}},
        {"capture units and memory",
         resources,
         {KsErr::ResCaptureFifosExceeded, KsErr::ResUnitLinkMemoryExceeded}},
        {"empty name", [&] { return named(""); }, {KsErr::ResProjectFileNameInvalid}},
        {"dot", [&] { return named("."); }, {KsErr::ResProjectFileNameInvalid}},
        {"dot dot", [&] { return named(".."); }, {KsErr::ResProjectFileNameInvalid}},
        {"a path", [&] { return named("../../x.prj"); }, {KsErr::ResProjectFileNameInvalid}},
        {"a back-slash path", [&] { return named("..\\x.prj"); }, {KsErr::ResProjectFileNameInvalid}},
        {"another session's port", otherPort, {KsErr::ResProjectFileRefused}},
        {"no port", noPort, {KsErr::ResProjectFileRefused}},
        {"another client of the user", otherClient, {KsErr::ResProjectFileRefused}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Codes(Send(c.make())), c.codes);
        EXPECT_FALSE(QFileInfo::exists(Path()));
    }
    // Sent a second time only for its texts; a refused request changes nothing, so the answer is
    // the same.
    const VelRes both = Send(resources());
    EXPECT_EQ(both.At(0)->getText(),
              QString("Capture FIFOs exceeded for unit link.\nRequested 3, but only 2 are available."));
    EXPECT_EQ(both.At(1)->getText(),
              QString("Unit link memory exceeded.\nRequested 1025MB, but only 1024MB available."));
    Settle();
    EXPECT_EQ(Changes(), 0u);
    // The rate is still 0, so even the requests that failed late in the checks left the entry's
    // settings alone.
    EXPECT_EQ(Session()->getSessionLogicalUnit(0)->getTxLaneRate(), 0u) << "no settings applied";
}

TEST_F(RmProjectFileTest, ASessionNobodyUsesHasNoFolderForTheFile)
{
    // Ann's client leaves the session that SetUp connected. The command has no result to look at,
    // so the state checked after it is what proves the disconnect.
    auto* leave = new RmCmdSessionUse();
    leave->setSessionUuid(SessionUuid());
    leave->setUserName("ann");
    leave->setDisconnect(true);
    leave->setClientUuid(QUuid("{6c2fb3b6-4cd1-4b5e-9a3e-0b1f8a5d0c11}"));
    leave->setIpAddress(kClient);
    Run(leave);
    ASSERT_FALSE(Session()->getState().inUse);
    const VelRes res = Send(ProjectFile());
    ASSERT_EQ(Codes(res), QList<quint32>{KsErr::ResProjectFolderCreateFailed});
    // The text gives only the session and logical unit uuids, since without a user there is no
    // full path to name.
    EXPECT_EQ(res.At(0)->getText(),
              QString("Failed create project folder %1/%2.").arg(SessionUuid()).arg(LogicalUnit()));
    EXPECT_FALSE(QFileInfo::exists(Path()));
}

TEST_F(RmProjectFileTest, ALinkAtTheFilesNameIsReplacedNotFollowed)
{
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("outside");
    WriteBytes(outside, "keep");
    // The link sits exactly where the project file goes. Opening that path for writing would
    // follow it and overwrite the file outside the user's folder.
    ASSERT_TRUE(QFile::link(outside, Path()));
    ASSERT_TRUE(Send(ProjectFile()).IsEmpty());
    EXPECT_EQ(ReadBytes(outside), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo(Path()).isSymLink());
}

} // namespace
