/*
 * Checks how a set of logical units is derived from the hardware, written to its configuration
 * file and read back, and what takes its place when that file is stale, foreign or cannot be
 * replaced. The tests drive CreateDefaults, Save and Load on the set inside the owner, then
 * compare the units, the bytes of the file and what the owner recorded: uuids added, uuids removed
 * and log notes. The hardware model has to be in the owner first, because logical units are tied
 * to sub-units through the link number.
 */
#include "RmTestSupport.h"

#include "common/KsErrorCodes.h"

#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmUnitLink.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class RmLogicalUnitsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first, so that a LogicalUnits.cfg left by an earlier test cannot be what Load
        // reads.
        ResetCfgFolder();
        // Units with two and one sub-units; links 0x001, 0x101 and 0x002.
        owner.hwUnits.append(MakeHwUnit("01:00.0", 0, 1, 10, {{11, 1024, 4, 0x001}, {12, 512, 0, 0x101}}));
        // In the braces of a sub-unit the second value is its memory, the third its number of
        // capture units and the fourth its link. So {21, 256, 2, 0x002} becomes a logical unit
        // with memory 256, capture units 0 and 1, and link 0x002.
        owner.hwUnits.append(MakeHwUnit("02:00.0", 1, 2, 20, {{21, 256, 2, 0x002}}));
    }

    QString Path() const { return LogicalUnitsCfgFile().getPath(); }
    // Gives null for an index past the last unit, so the count has to be certain before the result
    // is dereferenced.
    RmLogicUnit* Unit(int i) const { return owner.logicalUnits.getAt(i); }

    FakeOwner owner;
};

TEST_F(RmLogicalUnitsTest, DefaultsGiveOneUnitPerSubUnitWithItsWholeMemoryAndCaptureUnits)
{
    ASSERT_TRUE(owner.logicalUnits.CreateDefaults().IsEmpty());
    ASSERT_EQ(owner.logicalUnits.getCount(), 3);
    EXPECT_EQ(owner.added.size(), 3);
    const QStringList names = {"Logical unit 1", "Logical unit 2", "Logical unit 3"};
    const QList<qint32> memory = {1024, 512, 256};
    const QList<quint32> links = {0x001, 0x101, 0x002};
    const QList<int> captureUnits = {4, 0, 2};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Unit(i)->getName(), names.at(i));
        EXPECT_EQ(Unit(i)->getMemory(), memory.at(i));
        EXPECT_EQ(Unit(i)->getLogicLink()->getUnitLink(), links.at(i));
        EXPECT_TRUE(Unit(i)->getProjectFile().isEmpty());
        EXPECT_NE(Unit(i)->getUuid(), 0u);
        const QMap<quint32, quint32>& map = Unit(i)->getLogicLink()->getCaptureUnits();
        ASSERT_EQ(map.size(), captureUnits.at(i));
        // Starting from the unit's own uuid also checks that the first capture unit's uuid is
        // higher than that of its logical unit.
        quint32 previous = Unit(i)->getUuid();
        for (quint32 index = 0; index < quint32(map.size()); ++index) {
            ASSERT_TRUE(map.contains(index));
            EXPECT_GT(map.value(index), previous) << "uuids rise with the index";
            previous = map.value(index);
        }
    }
    EXPECT_EQ(Unit(0)->getHwSubUnit(), owner.hwUnits.at(0)->GetHwSubUnit(0));
    EXPECT_EQ(Unit(2)->ConnectorIds(), (QList<RmConnectorId>{{2, 0}}));
    // No Save was called here: CreateDefaults writes the file itself.
    EXPECT_TRUE(QFile::exists(Path()));
}

TEST_F(RmLogicalUnitsTest, ASubUnitOfTwoGigabytesOrMoreGetsTheLargestBudget)
{
    ClearHwUnitList(owner.hwUnits);
    // The sub-unit's size is unsigned but a unit's memory is a signed 32-bit number. 0xFFFFFFFF
    // converted directly would come out as -1, so the budget stops at 0x7FFFFFFF.
    owner.hwUnits.append(MakeHwUnit("", -1, -1, 1, {{2, 0xFFFFFFFFu, 1, 3}}));
    ASSERT_TRUE(owner.logicalUnits.CreateDefaults().IsEmpty());
    EXPECT_EQ(Unit(0)->getMemory(), 0x7FFFFFFF);
}

TEST_F(RmLogicalUnitsTest, ARoundTripKeepsUnitsAndCaptureMapsAndWritesTheSameText)
{
    ASSERT_TRUE(owner.logicalUnits.CreateDefaults().IsEmpty());
    // Quotes, the ampersand and angle brackets have a meaning in XML, so the name survives only if
    // writing escapes them and reading restores them.
    Unit(0)->setName("Bench \"A\" & <B>");
    Unit(0)->setProjectFile("design.ltx");
    // A negative budget is neither refused nor clamped on the way through the file.
    Unit(1)->setMemory(-5);
    ASSERT_TRUE(owner.logicalUnits.Save().IsEmpty());
    const QByteArray first = ReadBytes(Path());
    QList<quint32> uuids;
    QList<QMap<quint32, quint32>> maps;
    for (int i = 0; i < 3; ++i) {
        uuids.append(Unit(i)->getUuid());
        maps.append(Unit(i)->getLogicLink()->getCaptureUnits());
    }

    // Drops the three uuids recorded by CreateDefaults; otherwise the list would hold six after
    // the load.
    owner.added.clear();
    ASSERT_TRUE(owner.logicalUnits.Load().IsEmpty());
    EXPECT_EQ(owner.removed, uuids) << "loading removes the units it replaces through the owner";
    EXPECT_EQ(owner.added, uuids);
    ASSERT_EQ(owner.logicalUnits.getCount(), 3);
    EXPECT_EQ(Unit(0)->getName(), "Bench \"A\" & <B>");
    EXPECT_EQ(Unit(0)->getProjectFile(), "design.ltx");
    EXPECT_EQ(Unit(1)->getMemory(), -5);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Unit(i)->getLogicLink()->getCaptureUnits(), maps.at(i));
        // The file holds only the link number, so Load has to find the sub-unit again from it.
        EXPECT_EQ(Unit(i)->getHwSubUnit(),
                  FindHwSubUnitOfLink(owner.hwUnits, Unit(i)->getLogicLink()->getUnitLink()));
    }
    EXPECT_EQ(ReadBytes(Path()), first) << "a usable file is not rewritten";
    ASSERT_TRUE(owner.logicalUnits.Save().IsEmpty());
    EXPECT_EQ(ReadBytes(Path()), first);
    EXPECT_TRUE(owner.notes.isEmpty());
}

TEST_F(RmLogicalUnitsTest, TheWrittenTextIsTheGoldenFile)
{
    auto* unit = new RmLogicUnit(owner.hwUnits.at(0)->GetHwSubUnit(0));
    // Fixed uuids make the text reproducible. 3000000000 is above 2147483647, so a conversion
    // through a signed 32-bit number would change the written text.
    unit->setUuid(3000000000u);
    unit->setName("Logical unit 1");
    unit->setMemory(1024);
    unit->getLogicLink()->setUnitLink(1);
    unit->getLogicLink()->AddCaptureUnit(1, 3000000002u);
    // Index 1 was added before index 0 on purpose: the map is sorted by key, so the order of
    // adding must not show in the file.
    unit->getLogicLink()->AddCaptureUnit(0, 3000000001u);
    owner.AddLogicalUnit(unit);
    ASSERT_TRUE(owner.logicalUnits.Save().IsEmpty());
    EXPECT_EQ(ReadBytes(Path()).toStdString(), Golden("LogicalUnits.cfg").toStdString());
}

TEST_F(RmLogicalUnitsTest, AStaleUnitIsDroppedAloneAndNeverHandedOn)
{
    // Link numbers are decimal in the file: 2 is 0x002 and 257 is 0x101, both in the model, while
    // 77 belongs to no sub-unit. The unknown element between the units must not end the reading.
    WriteBytes(Path(), "<!DOCTYPE LogicalUnits>\n<Root id=\"f6074bcc-f6a1-11eb-9a03-0242ac130003\">\n"
                       " <LogicUnit uuid=\"500\" name=\"kept\" memory=\"10\" projectFile=\"\">\n"
                       "  <LogicLink unitLink=\"2\"><MemorySegment index=\"0\" uuid=\"501\"/></LogicLink>\n"
                       " </LogicUnit>\n"
                       " <LogicUnit uuid=\"600\" name=\"stale\" memory=\"10\" projectFile=\"\">\n"
                       "  <LogicLink unitLink=\"77\"/>\n"
                       " </LogicUnit>\n"
                       " <Other/>\n"
                       " <LogicUnit uuid=\"700\" name=\"kept too\" memory=\"10\" projectFile=\"\">\n"
                       "  <LogicLink unitLink=\"257\"/>\n"
                       " </LogicUnit>\n"
                       "</Root>\n");
    // A link state machine refuses a context for a link the model does not hold.
    owner.onAdd = [this](const RmLogicUnit* unit) {
        VelRes res;
        // Of the links in the file only 77 would fail here. The added list below shows that Load
        // drops that unit before it reaches the owner.
        if (!FindUnitLink(owner.hwUnits, unit->getLogicLink()->getUnitLink()))
            res.AddError(KsErr::ResUnitLinkNotFoundForLogicalUnit);
        return res;
    };
    EXPECT_TRUE(owner.logicalUnits.Load().IsEmpty());
    EXPECT_EQ(owner.added, (QList<quint32>{500, 700}));
    ASSERT_EQ(owner.logicalUnits.getCount(), 2);
    EXPECT_EQ(Unit(0)->getName(), "kept");
    EXPECT_EQ(Unit(1)->getHwSubUnit(), owner.hwUnits.at(0)->GetHwSubUnit(1));
    // Dropping some units while others remain leaves no note, unlike a file in which no unit is
    // usable.
    EXPECT_TRUE(owner.notes.isEmpty());
}

TEST_F(RmLogicalUnitsTest, AFileWithNothingUsableIsKeptAsBackupAndTheDefaultsReplaceIt)
{
    // Well formed and with a link that exists, so the id of the root is the only reason to reject
    // it.
    const QByteArray hwId = "<!DOCTYPE LogicalUnits>\n<Root id=\"38c28cb8-f5f5-11eb-9a03-0242ac130003\">\n"
                            " <LogicUnit uuid=\"1\"><LogicLink unitLink=\"1\"/></LogicUnit>\n</Root>\n";
    // The reverse case: the right id, but link 77 is not in the hardware.
    const QByteArray onlyStale =
        "<!DOCTYPE LogicalUnits>\n<Root id=\"f6074bcc-f6a1-11eb-9a03-0242ac130003\">\n"
        " <LogicUnit uuid=\"1\"><LogicLink unitLink=\"77\"/></LogicUnit>\n</Root>\n";
    struct Case
    {
        const char* name;
        QByteArray content;
        QString note; // in the log line; empty: no line
    };
    const QList<Case> table = {
        {"the HwUnits id", hwId, "0x80030021"},
        {"not XML", "<Root", "0x80030020"},
        {"only a stale unit", onlyStale, "none of its logical units matches the hardware"},
        {"no file", QByteArray(), QString()},
        {"no unit in it", "<!DOCTYPE LogicalUnits>\n<Root id=\"f6074bcc-f6a1-11eb-9a03-0242ac130003\"/>\n",
         QString()},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty folder, since the previous one left the defaults' file and
        // perhaps a backup behind.
        ResetCfgFolder();
        owner.notes.clear();
        // Empty content stands for a file that does not exist, so nothing is written.
        if (!c.content.isEmpty())
            WriteBytes(Path(), c.content);
        const VelRes res = owner.logicalUnits.Load();
        EXPECT_TRUE(res.IsEmpty()) << "the file's errors give way to the defaults' result";
        EXPECT_EQ(owner.logicalUnits.getCount(), 3);
        EXPECT_EQ(Unit(0)->getName(), "Logical unit 1");
        // A missing file and one without units are ordinary starts: the defaults come without a
        // note.
        if (c.note.isEmpty()) {
            EXPECT_TRUE(owner.notes.isEmpty());
            continue;
        }
        // The backup has the original bytes, so it must be made before the defaults are saved over
        // the file.
        EXPECT_EQ(ReadBytes(LogicalUnitsCfgFile().getBackupPath()), c.content);
        ASSERT_EQ(owner.notes.size(), 1);
        EXPECT_TRUE(owner.notes.at(0).contains(c.note)) << owner.notes.at(0).toStdString();
        EXPECT_TRUE(owner.notes.at(0).contains("LogicalUnits.cfg.bak"));
    }
}

TEST_F(RmLogicalUnitsTest, AnUnwritableFolderKeepsTheOldFileAndSaysSo)
{
    WriteBytes(Path(), "<Root");
    {
        ReadOnlyCfgFolder readOnly;
        const VelRes res = owner.logicalUnits.Load();
        // Only the failed write is reported. The parse error of the old file is not in the result,
        // just as when the defaults can be saved.
        EXPECT_EQ(Codes(res), QList<quint32>{KsErr::ResLogicUnitsFileOpenWriteFailed});
    }
    EXPECT_EQ(owner.logicalUnits.getCount(), 3) << "the defaults are in use all the same";
    EXPECT_EQ(ReadBytes(Path()), "<Root");
    ASSERT_EQ(owner.notes.size(), 1);
    EXPECT_TRUE(owner.notes.at(0).contains("left as it was"));
}

TEST_F(RmLogicalUnitsTest, ReadingTakesTheLastLinkAndTheLastUuidOfAnIndex)
{
    // The second link replaces the first entirely: 77 gives way to 1, and uuid 2 stands for index
    // 0. Were the first link to count, the unit would be stale and dropped. The indexes 0 and 3
    // also show that gaps are allowed.
    WriteBytes(Path(), "<Root id=\"f6074bcc-f6a1-11eb-9a03-0242ac130003\">"
                       "<LogicUnit uuid=\"9\">"
                       "<LogicLink unitLink=\"77\"><MemorySegment index=\"0\" uuid=\"1\"/></LogicLink>"
                       "<LogicLink unitLink=\"1\"><MemorySegment index=\"0\" uuid=\"2\"/>"
                       "<MemorySegment index=\"3\" uuid=\"4\"/></LogicLink>"
                       "</LogicUnit></Root>");
    ASSERT_TRUE(owner.logicalUnits.Load().IsEmpty());
    ASSERT_EQ(owner.logicalUnits.getCount(), 1);
    EXPECT_EQ(Unit(0)->getLogicLink()->getUnitLink(), 1u);
    EXPECT_EQ(Unit(0)->getLogicLink()->getCaptureUnits(), (QMap<quint32, quint32>{{0, 2}, {3, 4}}));
    // Attributes missing from the file read as an empty name and zero memory.
    EXPECT_TRUE(Unit(0)->getName().isEmpty());
    EXPECT_EQ(Unit(0)->getMemory(), 0);
}

TEST_F(RmLogicalUnitsTest, CaptureUnitsAreFoundByIndexAndByUuid)
{
    RmLogicLink link;
    EXPECT_TRUE(link.AddCaptureUnit(1, 11).IsEmpty());
    EXPECT_TRUE(link.AddCaptureUnit(2, 12).IsEmpty());
    // A second uuid for a taken index is an error and changes nothing: index 2 keeps 12, not 99.
    const VelRes twice = link.AddCaptureUnit(2, 99);
    ASSERT_EQ(twice.Count(), 1);
    EXPECT_EQ(twice.At(0)->getCode(), KsErr::ResCaptureUnitIndexAllocated);
    EXPECT_EQ(twice.At(0)->getText(), "Capture unit index 2 already allocated.");
    EXPECT_EQ(link.getCaptureUnitUuid(2), 12u);

    // Returns 0 together with an error for an unmapped index, so callers can tell a missing entry
    // from a found one.
    const VelResV<quint32> unmapped = link.GetCaptureUnitUuid(0);
    EXPECT_EQ(unmapped.getValue(), 0u);
    ASSERT_EQ(unmapped.Count(), 1);
    EXPECT_EQ(unmapped.At(0)->getText(), "Capture unit index 0 not mapped to a link UUID.");
    EXPECT_EQ(link.GetCaptureUnitUuid(1).getValue(), 11u);
    EXPECT_TRUE(link.GetCaptureUnitUuid(1).IsEmpty());

    // The keys 1 and 2 only: every mapped uuid is found, not just those of indexes 0 and 1.
    EXPECT_TRUE(link.HasCaptureUnit(12));
    EXPECT_TRUE(link.HasCaptureUnit(11));
    // Index 0 is unmapped and would read as 0; that default must not count as a mapped uuid.
    EXPECT_FALSE(link.HasCaptureUnit(0));
    EXPECT_EQ(link.getCaptureUnitUuids(), (QList<quint32>{11, 12}));
}

TEST_F(RmLogicalUnitsTest, TheLinkOfACaptureUnitIsThatOfItsLogicalUnit)
{
    ASSERT_TRUE(owner.logicalUnits.CreateDefaults().IsEmpty());
    // The third unit has two capture units, so index 1 is its last.
    const quint32 last = Unit(2)->getLogicLink()->getCaptureUnitUuid(1);
    EXPECT_EQ(owner.logicalUnits.FindUnitLinkOfCaptureUnit(last), FindUnitLink(owner.hwUnits, 0x002));
    // A logical unit's own uuid is not a capture unit's, so the search finds no link.
    EXPECT_EQ(owner.logicalUnits.FindUnitLinkOfCaptureUnit(Unit(2)->getUuid()), nullptr);
    EXPECT_EQ(owner.logicalUnits.Find(Unit(1)->getUuid()), Unit(1));
    EXPECT_EQ(owner.logicalUnits.getAt(3), nullptr);
}

} // namespace
