/*
 * These tests drive the list of user sessions through loading, saving, copying and lookup, with a
 * FakeOwner in place of the real resource management. The fixture builds one board with two
 * sub-units and lets the logical units take their defaults, since a stored session survives
 * loading only if the logical units it names are in that list. Tests then either change sessions
 * and save them or write Sessions.cfg by hand and load it. They compare the list, the file's
 * bytes, the returned codes and the notes the owner collected.
 */
#include "RmTestSupport.h"

#include "common/KsErrorCodes.h"

#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmCfgXml.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUserSession.h"

#include <QDomDocument>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class RmUserSessionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is emptied first, so no file from an earlier test can be loaded in place of
        // the defaults.
        ResetCfgFolder();
        // Slot 3 with two sub-units gives the connectors {3, 0} and {3, 1}, and the links 0x001
        // and 0x101, that later tests expect. The sub-units differ in memory and capture fifos so
        // that mixed-up units would show.
        owner.hwUnits.append(MakeHwUnit("01:00.0", 0, 3, 10, {{11, 1024, 2, 0x001}, {12, 512, 1, 0x101}}));
        ASSERT_TRUE(owner.logicalUnits.CreateDefaults().IsEmpty());
    }

    QString Path() const { return SessionsCfgFile().getPath(); }
    RmUserSession* Session(int i) const { return owner.sessions.getAt(i); }
    quint32 LogicalUnit(int i) const { return owner.logicalUnits.getAt(i)->getUuid(); }

    // Wraps the sessions in the document type and root id that the loader accepts; another id
    // makes the file invalid, as the table of unusable files shows.
    QByteArray File(const QByteArray& sessions) const
    {
        return "<!DOCTYPE UserSessions>\n<Root id=\"4fdb29e6-f5f5-11eb-9a03-0242ac130003\">\n" + sessions +
               "</Root>\n";
    }
    QByteArray SessionOf(quint32 uuid, const QByteArray& name, quint32 logicalUnit,
                         const QByteArray& lanes = "0,1") const
    {
        // The name and the lanes go into the XML unescaped, so callers must pass text without
        // quotes, ampersands or angle brackets.
        return " <Session uuid=\"" + QByteArray::number(uuid) + "\" name=\"" + name + "\" notes=\"\">" +
               "<SessionLogicalUnit uuid=\"" + QByteArray::number(logicalUnit) + "\" usedLanes=\"" + lanes +
               "\"/><SessionUsers allowAllUsers=\"0\" allowedUsers=\"ann\"/></Session>\n";
    }

    FakeOwner owner;
};

TEST_F(RmUserSessionsTest, DefaultsGiveOneSessionPerLogicalUnit)
{
    // With no file in the folder, Load creates the defaults and also writes them, without an error
    // or a note.
    ASSERT_TRUE(owner.sessions.Load().IsEmpty());
    ASSERT_EQ(owner.sessions.getCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RmUserSession* session = Session(i);
        EXPECT_EQ(session->getName(), QString("User session %1").arg(i + 1));
        EXPECT_NE(session->getUuid(), 0u);
        EXPECT_FALSE(session->getState().inUse);
        EXPECT_FALSE(session->getAllowAllUsers());
        ASSERT_EQ(session->getNrOfSessionLogicalUnits(), 1);
        const RmSessionLogicalUnit* entry = session->getSessionLogicalUnit(0);
        const RmLogicUnit* unit = owner.logicalUnits.getAt(i);
        EXPECT_EQ(entry->getUuid(), unit->getUuid());
        EXPECT_EQ(entry->getName(), unit->getName());
        EXPECT_EQ(entry->getUsedLanesText(), "0,1,2,3");
        EXPECT_EQ(entry->getConnectorIds(), (QList<RmConnectorId>{{3, quint16(i)}}));
        EXPECT_EQ(entry->getMemory(), unit->getMemory());
        ASSERT_EQ(entry->getNrOfCaptureUnits(), unit->getLogicLink()->getNrOfCaptureUnits());
        EXPECT_EQ(entry->getCaptureUnit(0)->uuid, unit->getLogicLink()->getCaptureUnitUuid(0));
    }
    EXPECT_TRUE(QFile::exists(Path()));
    EXPECT_TRUE(owner.notes.isEmpty());
}

TEST_F(RmUserSessionsTest, ARoundTripKeepsSessionsUsersAndLanesAndWritesTheSameText)
{
    ASSERT_TRUE(owner.sessions.CreateDefaults().IsEmpty());
    // Quotes and a line break are the hard cases for an XML attribute: a raw line break would be
    // read back as a space, so it has to be written as a character reference to survive.
    Session(0)->setNotes("first, \"quoted\"\nsecond line");
    Session(0)->setAllowAllUsers(true);
    Session(1)->setAllowedUsers({"ann", "bob"});
    // The second session gets an additional entry on logical unit 0. After loading, its connector
    // {3, 0} and its two capture units must therefore be those of the first sub-unit, not of the
    // session's own first entry.
    auto* second = new RmSessionLogicalUnit(&owner, owner.logicalUnits.getAt(0));
    // Deliberately unsorted: the order of the lanes has to survive the file.
    second->setUsedLanes({7, 2});
    second->setProjectFile("p.ltx");
    Session(1)->AddSessionLogicalUnit(second);
    ASSERT_TRUE(owner.sessions.Save().IsEmpty());
    const QByteArray first = ReadBytes(Path());
    const quint32 uuid0 = Session(0)->getUuid();

    ASSERT_TRUE(owner.sessions.Load().IsEmpty());
    ASSERT_EQ(owner.sessions.getCount(), 2);
    EXPECT_EQ(Session(0)->getUuid(), uuid0);
    EXPECT_EQ(Session(0)->getNotes(), "first, \"quoted\"\nsecond line");
    EXPECT_TRUE(Session(0)->getAllowAllUsers());
    EXPECT_EQ(Session(1)->getAllowedUsers(), (QStringList{"ann", "bob"}));
    ASSERT_EQ(Session(1)->getNrOfSessionLogicalUnits(), 2);
    const RmSessionLogicalUnit* entry = Session(1)->getSessionLogicalUnit(1);
    EXPECT_EQ(entry->getUsedLanes(), (QList<quint8>{7, 2}));
    EXPECT_EQ(entry->getProjectFile(), "p.ltx");
    EXPECT_EQ(entry->getConnectorIds(), (QList<RmConnectorId>{{3, 0}}));
    EXPECT_EQ(entry->getNrOfCaptureUnits(), 2);
    ASSERT_TRUE(owner.sessions.Save().IsEmpty());
    // Saving what was just loaded must give the same bytes, which would also reveal a field that
    // is lost but has no check of its own above.
    EXPECT_EQ(ReadBytes(Path()), first);
}

TEST_F(RmUserSessionsTest, TheWrittenTextIsTheGoldenFile)
{
    auto* session = new RmUserSession(&owner);
    // Both uuids lie above 2147483647, so writing them as signed numbers would show up as negative
    // values in the file.
    session->setUuid(3000000000u);
    session->setName("User session 1");
    session->setAllowedUsers({"ann", "bob"});
    // This entry has no logical unit behind it and the owner lists none with its uuid. Saving does
    // not mind; it is loading that drops such sessions.
    auto* entry = new RmSessionLogicalUnit(&owner);
    entry->setUuid(3000000001u);
    entry->setName("Logical unit 1");
    entry->setProjectFile("design.ltx");
    session->AddSessionLogicalUnit(entry);
    ASSERT_TRUE(owner.sessions.Append(session).IsEmpty());
    // A session left at its defaults fixes how unset fields are written.
    ASSERT_TRUE(owner.sessions.Append(new RmUserSession(&owner)).IsEmpty());
    ASSERT_TRUE(owner.sessions.Save().IsEmpty());
    EXPECT_EQ(ReadBytes(Path()).toStdString(), Golden("Sessions.cfg").toStdString());
}

TEST_F(RmUserSessionsTest, ParsingLanesAndUsers)
{
    struct Case
    {
        const char* lanes;
        QList<quint8> expected;
    };
    // Empty parts and parts that are not numbers are skipped. A number is cut to 8 bits instead of
    // being refused: 300 - 256 gives 44, and -1 gives 255.
    const QList<Case> lanes = {{"1,,3", {1, 3}}, {"300", {44}}, {"a,2", {2}}, {"", {}}, {"-1", {255}}};
    for (const Case& c : lanes) {
        SCOPED_TRACE(c.lanes);
        RmSessionLogicalUnit entry(&owner);
        entry.setUsedLanesText(c.lanes);
        EXPECT_EQ(entry.getUsedLanes(), c.expected);
    }

    struct Users
    {
        const char* attributes;
        bool allowAll;
        QStringList allowed;
    };
    // allowAllUsers is read as a number, so 7 counts as true and "yes" as false. The user list
    // drops empty names but keeps a space inside a name.
    const QList<Users> users = {
        {"allowAllUsers=\"7\"", true, {}},
        {"allowAllUsers=\"yes\"", false, {}},
        {"allowedUsers=\"ann,,bob\"", false, {"ann", "bob"}},
        {"allowAllUsers=\"1\" allowedUsers=\"a,b c\"", true, {"a", "b c"}},
    };
    for (const Users& c : users) {
        SCOPED_TRACE(c.attributes);
        QDomDocument document;
        // The uuid "x" is not a number and reads as 0, which the check below relies on.
        ASSERT_TRUE(document.setContent(QString("<Session uuid=\"x\"><SessionLogicalUnit/>"
                                                "<SessionUsers %1/></Session>")
                                            .arg(c.attributes)));
        RmUserSession session(&owner);
        session.ReadXml(document.documentElement());
        EXPECT_EQ(session.getUuid(), 0u);
        EXPECT_EQ(session.getAllowAllUsers(), c.allowAll);
        EXPECT_EQ(session.getAllowedUsers(), c.allowed);
        ASSERT_EQ(session.getNrOfSessionLogicalUnits(), 1);
        EXPECT_TRUE(session.getSessionLogicalUnit(0)->getUsedLanes().isEmpty()) << "no usedLanes, no lanes";
    }
}

TEST_F(RmUserSessionsTest, ASessionNamingAGoneLogicalUnitIsDroppedAndTheOthersStay)
{
    // The middle session names one logical unit that exists and one, 999, that does not; a single
    // missing unit is enough to drop the whole session. The unknown element is passed over.
    WriteBytes(Path(), File(SessionOf(1, "first", LogicalUnit(0)) + " <Other/>\n" +
                            " <Session uuid=\"2\" name=\"stale\"><SessionLogicalUnit uuid=\"" +
                            QByteArray::number(LogicalUnit(1)) +
                            "\"/><SessionLogicalUnit uuid=\"999\"/></Session>\n" +
                            SessionOf(3, "third", LogicalUnit(1))));
    EXPECT_TRUE(owner.sessions.Load().IsEmpty());
    ASSERT_EQ(owner.sessions.getCount(), 2);
    EXPECT_EQ(Session(0)->getName(), "first");
    EXPECT_EQ(Session(1)->getName(), "third");
    EXPECT_EQ(Session(1)->getSessionLogicalUnit(0)->getUsedLanes(), (QList<quint8>{0, 1}));
    // No note here: sessions that drop out while others remain are not reported, unlike a file in
    // which every session is stale.
    EXPECT_TRUE(owner.notes.isEmpty());
}

// The stored logical units and the sessions naming them survive a logical unit whose
// hardware is gone, with their ids.
TEST_F(RmUserSessionsTest, AStaleLogicalUnitCostsOnlyItselfAndItsSession)
{
    // A third logical unit on a link of a board that is gone.
    auto* gone = new RmLogicUnit();
    gone->setUuid(4000);
    gone->getLogicLink()->setUnitLink(0x777);
    // Appended to the list directly, not through AddLogicalUnit, so the owner's onAdd has no say
    // and the unit reaches the saved file. Its link 0x777 belongs to no sub-unit of the fixture.
    owner.logicalUnits.Append(gone);
    ASSERT_TRUE(owner.logicalUnits.Save().IsEmpty());
    WriteBytes(Path(), File(SessionOf(1, "first", LogicalUnit(0)) + SessionOf(2, "on the gone board", 4000) +
                            SessionOf(3, "third", LogicalUnit(1))));
    // The ids are noted before loading, because Load rebuilds the list and new ids would break the
    // sessions that name the old ones.
    const QList<quint32> kept = {LogicalUnit(0), LogicalUnit(1)};
    // Answers like an owner that looks for the link in its hardware, so on loading the unit on
    // 0x777 is refused and the two others pass.
    owner.onAdd = [this](const RmLogicUnit* unit) {
        VelRes res;
        if (!FindUnitLink(owner.hwUnits, unit->getLogicLink()->getUnitLink()))
            res.AddError(KsErr::ResUnitLinkNotFoundForLogicalUnit);
        return res;
    };

    // The logical units have to be loaded before the sessions, which are checked against that
    // list. With unit 4000 gone from it, session 2 is dropped, and sessions 1 and 3 keep their
    // uuids.
    ASSERT_TRUE(owner.logicalUnits.Load().IsEmpty());
    ASSERT_EQ(owner.logicalUnits.getCount(), 2);
    EXPECT_EQ(LogicalUnit(0), kept.at(0));
    EXPECT_EQ(LogicalUnit(1), kept.at(1));
    ASSERT_TRUE(owner.sessions.Load().IsEmpty());
    ASSERT_EQ(owner.sessions.getCount(), 2);
    EXPECT_EQ(Session(0)->getUuid(), 1u);
    EXPECT_EQ(Session(1)->getUuid(), 3u);
}

TEST_F(RmUserSessionsTest, AnUnusableFileGivesItsErrorsAndTheDefaultsAndIsKept)
{
    struct Case
    {
        const char* name;
        QByteArray content;
        QList<quint32> codes;
        bool noted;
    };
    // Every case ends with the two default sessions. What differs is the trace: a file that held
    // something is kept as a backup and noted, while an absent file or one without sessions has
    // nothing to lose. Stale sessions alone are noted but give no error code.
    const QList<Case> table = {
        {"the LogicalUnits id",
         "<!DOCTYPE UserSessions>\n<Root id=\"f6074bcc-f6a1-11eb-9a03-0242ac130003\"><Session "
         "uuid=\"1\"/></Root>",
         {KsErr::ResSessionsFileInvalid},
         true},
        {"not XML", "<Root id=", {KsErr::ResSessionsFileOpenReadFailed, KsErr::ResSessionsFileInvalid}, true},
        {"every session stale", File(SessionOf(1, "gone", 999)), {}, true},
        {"no file", QByteArray(), {}, false},
        {"no session in it", File(""), {}, false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // The previous pass leaves a file, perhaps a backup and a note, and each of them could
        // make this pass succeed wrongly.
        QFile::remove(Path());
        QFile::remove(SessionsCfgFile().getBackupPath());
        owner.notes.clear();
        // Empty content means that no file is written at all, which is the "no file" case.
        if (!c.content.isEmpty())
            WriteBytes(Path(), c.content);
        const VelRes res = owner.sessions.Load();
        EXPECT_EQ(Codes(res), c.codes);
        ASSERT_EQ(owner.sessions.getCount(), 2);
        EXPECT_EQ(Session(0)->getName(), "User session 1");
        EXPECT_EQ(owner.notes.size(), c.noted ? 1 : 0);
        if (c.noted) {
            // The backup must hold the rejected bytes unchanged, since the defaults take over the
            // original path.
            EXPECT_EQ(ReadBytes(SessionsCfgFile().getBackupPath()), c.content);
            EXPECT_TRUE(owner.notes.at(0).contains("Sessions.cfg.bak"));
        }
    }
}

TEST_F(RmUserSessionsTest, AnUnwritableFolderLeavesListAndFileAsTheyWere)
{
    ASSERT_TRUE(owner.sessions.CreateDefaults().IsEmpty());
    const QByteArray before = ReadBytes(Path());
    // The rename lives only in memory. A failed save must neither undo it nor touch the stored
    // file.
    Session(0)->setName("renamed");
    {
        // The inner scope makes the folder writable again before the test ends. Reading stays
        // possible inside it, so a failure to save cannot be mistaken for a failure to read.
        ReadOnlyCfgFolder readOnly;
        EXPECT_EQ(Codes(owner.sessions.Save()), QList<quint32>{KsErr::ResSessionsFileOpenWriteFailed});
    }
    EXPECT_EQ(ReadBytes(Path()), before);
    EXPECT_EQ(owner.sessions.getCount(), 2);
    EXPECT_EQ(Session(0)->getName(), "renamed");
}

TEST_F(RmUserSessionsTest, ASessionWhoseUuidIsListedIsRefused)
{
    ASSERT_TRUE(owner.sessions.CreateDefaults().IsEmpty());
    auto* twin = new RmUserSession(&owner);
    twin->setUuid(0xAB12);
    twin->setName("twin");
    ASSERT_TRUE(owner.sessions.Append(twin).IsEmpty());
    auto* again = new RmUserSession(&owner);
    again->setUuid(0xAB12);
    again->setName("Bench");
    // A refused session is not taken over by the list, so the test still owns it and deletes it
    // below.
    const VelRes refused = owner.sessions.Append(again);
    ASSERT_EQ(refused.Count(), 1);
    EXPECT_EQ(refused.At(0)->getCode(), KsErr::ResSessionUuidInUse);
    // The uuid is shown in lower-case hexadecimal, padded to eight digits: 0xAB12 becomes
    // 0x0000ab12.
    EXPECT_EQ(refused.At(0)->getText(), "User session 'Bench' with UUID 0x0000ab12 is already used.");
    delete again;
    // The same object is refused for its uuid as well. It must not be deleted this time, because
    // the list already holds it.
    EXPECT_EQ(owner.sessions.Append(twin).Count(), 1) << "the very object";
    EXPECT_EQ(owner.sessions.getCount(), 3);
    EXPECT_EQ(owner.sessions.Find(0xAB12), twin);

    EXPECT_TRUE(owner.sessions.Remove(0xAB12));
    EXPECT_FALSE(owner.sessions.Remove(0xAB12));
    EXPECT_EQ(owner.sessions.getCount(), 2);
}

TEST_F(RmUserSessionsTest, TextsXmlCannotCarryAreLeftOutAndTheFileStaysReadable)
{
    ASSERT_TRUE(owner.sessions.CreateDefaults().IsEmpty());
    // XML 1.0 allows neither 0x01 nor 0xFFFF nor 0x1B, even as character references, and one of
    // them in the file would stop the parser and cost every session. The last character lies
    // outside the 16-bit range, so QString stores it as a surrogate pair, which has to stay whole.
    Session(0)->setName(QString("Bench") + QChar(0x01) + QChar(0xFFFF) + "1 \xF0\x9F\x98\x80");
    Session(0)->setAllowedUsers({QString("an") + QChar(0x1B) + "n"});
    ASSERT_TRUE(owner.sessions.Save().IsEmpty());
    ASSERT_TRUE(owner.sessions.Load().IsEmpty());
    ASSERT_EQ(owner.sessions.getCount(), 2);
    EXPECT_EQ(Session(0)->getName(), "Bench1 \xF0\x9F\x98\x80");
    EXPECT_EQ(Session(0)->getAllowedUsers(), QStringList{"ann"});
    // Half a pair is no character and is left out, while a tab is legal in XML and stays.
    EXPECT_EQ(RmCfgXml::Safe(QString(QChar(0xD800)) + "a\tb"), "a\tb") << "a lone surrogate";
}

TEST_F(RmUserSessionsTest, CopiesKeepEntriesDeepAndTheUserButNotTheClient)
{
    ASSERT_TRUE(owner.sessions.CreateDefaults().IsEmpty());
    RmUserSession* session = Session(0);
    session->setState({true, "ann", "client", QUuid::createUuid()});
    session->getSessionLogicalUnit(0)->setTxLaneRate(5);
    // The copy takes over the in-use flag and the user name but leaves the client's name and uuid
    // empty.
    const RmUserSession copy(*session);
    EXPECT_TRUE(copy.getState().inUse);
    EXPECT_EQ(copy.getState().userName, "ann");
    EXPECT_TRUE(copy.getState().clientName.isEmpty());
    EXPECT_TRUE(copy.getState().clientUuid.isNull());
    ASSERT_EQ(copy.getNrOfSessionLogicalUnits(), 1);
    // Different pointers with equal contents: the entries are duplicated, so changing the original
    // below does not reach the copy.
    EXPECT_NE(copy.getSessionLogicalUnit(0), session->getSessionLogicalUnit(0));
    EXPECT_EQ(copy.getSessionLogicalUnit(0)->getTxLaneRate(), 5u);
    EXPECT_EQ(copy.getSessionLogicalUnit(0)->getNrOfCaptureUnits(), 2);

    // Restoring a backup: the fields and entries come back, the present client stays.
    session->setName("changed");
    session->getSessionLogicalUnit(0)->setUsedLanes({9});
    // Every field of the state now differs from the copy's, which shows field by field what the
    // assignment brings back. The flag and the user come from the copy, and the client name
    // "other" stays.
    session->setState({false, "bob", "other", QUuid()});
    *session = copy;
    EXPECT_EQ(session->getName(), "User session 1");
    EXPECT_EQ(session->getSessionLogicalUnit(0)->getUsedLanes(), (QList<quint8>{0, 1, 2, 3}));
    EXPECT_TRUE(session->getState().inUse);
    EXPECT_EQ(session->getState().userName, "ann");
    EXPECT_EQ(session->getState().clientName, "other");
}

TEST_F(RmUserSessionsTest, LookupsOverTheSessions)
{
    ASSERT_TRUE(owner.sessions.CreateDefaults().IsEmpty());
    auto* later = new RmUserSession(&owner);
    later->setUuid(77);
    // This entry names the same logical unit as the first session's, so the lookups have two
    // candidates.
    later->AddSessionLogicalUnit(new RmSessionLogicalUnit(&owner, owner.logicalUnits.getAt(0)));
    ASSERT_TRUE(owner.sessions.Append(later).IsEmpty());
    EXPECT_TRUE(owner.sessions.NoSessionInUse());
    // Without the in-use condition the first session in list order wins. With it the lookup gives
    // null until a session is in use, and then passes over the first session to the later one.
    EXPECT_EQ(owner.sessions.FindSessionLogicalUnit(LogicalUnit(0), false),
              Session(0)->getSessionLogicalUnit(0));
    EXPECT_EQ(owner.sessions.FindSessionLogicalUnit(LogicalUnit(0), true), nullptr);
    later->setState({true, "ann", "c", QUuid()});
    EXPECT_FALSE(owner.sessions.NoSessionInUse());
    EXPECT_EQ(owner.sessions.FindSessionLogicalUnit(LogicalUnit(0), true), later->getSessionLogicalUnit(0));
    // Three sessions are listed, so 3 is the first index out of range and gives null.
    EXPECT_EQ(owner.sessions.getAt(3), nullptr);
    // An entry whose uuid matches no logical unit reports a memory of 0.
    RmSessionLogicalUnit orphan(&owner);
    orphan.setUuid(12345);
    EXPECT_EQ(orphan.getMemory(), 0);
}

} // namespace
