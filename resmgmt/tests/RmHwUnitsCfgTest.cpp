/*
 * Checks the XML storage of hardware units and the model behind it: saving, loading, backups,
 * comparing and searching unit lists, and the arithmetic of a unit memory. Data goes from a list
 * built by hand through SaveHwUnitsCfg into a file in the cfg folder, and from there through
 * LoadHwUnitsCfg into a second list, so that a test can compare two separate object trees or the
 * raw bytes. The fixture resets the folder before a test and clears both lists after it. The unit
 * memory test at the end needs neither and stands without the fixture.
 */
#include "RmTestSupport.h"

#include "common/KsErrorCodes.h"

#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmUnitLink.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

class RmHwUnitsCfgTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetCfgFolder(); }
    void TearDown() override
    {
        // gtest also calls TearDown after a failed ASSERT has left the test body, so units held as
        // raw pointers are handed back on that path too.
        ClearHwUnitList(saved);
        ClearHwUnitList(loaded);
    }

    QString Path() const { return HwUnitsCfgFile().getPath(); }

    QList<RmHwUnit*> saved;
    QList<RmHwUnit*> loaded;
};

// Two boards, the second with two sub-units; ids above 2^31 and negative channel and slot
// numbers, as a USB probe has them.
void BuildModel(QList<RmHwUnit*>& list)
{
    list.append(MakeHwUnit("01:00.0", 0, 3, 0xFFFFFFF0u, {{0x80000001u, 1024, 4, 0x001}}));
    // The line rate 16375000000 lies above 2^32, so it survives only where writer and reader both
    // handle it as a 64 bit number.
    list.append(MakeHwUnit("", -1, -1, 42,
                           {{43, 512, 2, 0x002, 16375000000ull, 8, "gthup"}, {44, 256, 0, 0x102, 0, 1, ""}}));
    // A second segment and link on one sub-unit, so that lists of each are stored in order.
    RmHwSubUnit* subUnit = list.at(1)->GetHwSubUnit(1);
    // The size has to grow before the next call: 256 + 512 = 768, and AllocateSegment refuses
    // whatever exceeds the memory size.
    subUnit->getUnitMemory()->setMemorySize(768);
    // A failed ASSERT returns from this helper only, not from the calling test, and it needs the
    // helper to return void.
    ASSERT_FALSE(subUnit->getUnitMemory()->AllocateSegment(0x202, 512).HasError());
    // The link carries the uuid of the segment just allocated, 0x202, and is built on the memory
    // of the same sub-unit.
    auto* link = new RmUnitLink(subUnit->getUnitMemory());
    link->setUuid(0x202);
    link->setMaxLineRate(28000000000ull);
    link->setTranscevierType("gtx");
    subUnit->AddUnitLink(link);
}

// Works in three steps: compare the loaded list with the saved one, look by hand at the fields
// this comparison ignores, then save the loaded list and compare the bytes.
TEST_F(RmHwUnitsCfgTest, ARoundTripKeepsEveryStoredFieldAndWritesTheSameText)
{
    BuildModel(saved);
    // The values set from here to the lane group are not stored in the file. Interface index 7
    // differs from the unit's channel, so finding the channel after loading shows that the index
    // was derived, not read.
    saved.at(0)->setDrpFolder("drp");
    saved.at(0)->setInterfaceIndex(7);
    saved.at(0)->GetHwSubUnit(0)->FindUnitLink(0x001)->AddUsedLane(2);
    auto* group = new RmLaneGroup();
    group->setName("QSFP0");
    saved.at(0)->GetHwSubUnit(0)->AddLaneGroup(group);
    ASSERT_TRUE(SaveHwUnitsCfg(saved).IsEmpty());
    const QByteArray first = ReadBytes(Path());

    ASSERT_TRUE(LoadHwUnitsCfg(loaded).IsEmpty());
    EXPECT_TRUE(HwUnitListsEqual(saved, loaded));
    ASSERT_EQ(loaded.size(), 2);
    // HwUnitListsEqual ignores the uuids of units, sub-units and links as well as the transceiver
    // type, so a loss of these would show only in the checks below.
    EXPECT_EQ(loaded.at(0)->getUuid(), 0xFFFFFFF0u);
    EXPECT_EQ(loaded.at(0)->GetHwSubUnit(0)->getUuid(), 0x80000001u);
    EXPECT_EQ(loaded.at(1)->getPciChannel(), -1);
    EXPECT_EQ(loaded.at(1)->getSlotNr(), -1);
    EXPECT_EQ(loaded.at(1)->GetHwSubUnit(1)->getUnitLink(1)->getTranscevierType(), "gtx");
    // The parent pointer must lead to the loaded unit, not to the one that was saved.
    EXPECT_EQ(loaded.at(1)->GetHwSubUnit(1)->getHwUnit(), loaded.at(1));
    // A link reports the size of the whole memory it is built on, 768, and not its own segment of
    // 512.
    EXPECT_EQ(loaded.at(1)->GetHwSubUnit(1)->getUnitLink(1)->getMemorySize(), 768u);
    // What the file does not hold comes back empty; the interface index is the channel.
    for (const RmHwUnit* unit : loaded) {
        EXPECT_EQ(unit->getInterfaceIndex(), unit->getPciChannel());
        EXPECT_TRUE(unit->getDrpFolder().isEmpty());
        EXPECT_EQ(unit->GetHwSubUnit(0)->getNrOfLaneGroups(), 0);
        EXPECT_EQ(unit->GetHwSubUnit(0)->getUnitLink(0)->getNrOfUsedLanes(), 0);
    }

    // Saving what was loaded writes the same text: nothing stored was lost or changed.
    ASSERT_TRUE(SaveHwUnitsCfg(loaded).IsEmpty());
    EXPECT_EQ(ReadBytes(Path()), first);
}

// A round trip cannot notice a format change made alike in writer and reader. The comparison with
// a stored text does, down to attribute order and white space.
TEST_F(RmHwUnitsCfgTest, TheWrittenTextIsTheGoldenFile)
{
    saved.append(MakeHwUnit("01:00.0", 0, 2, 3000000000u, {{7, 512, 2, 258}}));
    ASSERT_TRUE(SaveHwUnitsCfg(saved).IsEmpty());
    EXPECT_EQ(ReadBytes(Path()).toStdString(), Golden("HwUnits.cfg").toStdString());
}

TEST_F(RmHwUnitsCfgTest, ReadingSkipsForeignElementsAndTakesMissingAttributesAsZero)
{
    // The text mixes unknown elements, absent attributes, a slot number that is no number, and
    // numbers too wide for 32 or 16 bits. None of them may make the load fail.
    WriteBytes(Path(), "<!DOCTYPE HwUnits>\n"
                       "<Root id=\"38c28cb8-f5f5-11eb-9a03-0242ac130003\">\n"
                       " <Note/>\n"
                       " <HwUnit pciBus=\"02:00.0\" slotNr=\"x\" uuid=\"5\">\n"
                       "  <HwSubUnit index=\"0\" uuid=\"6\">\n"
                       "   <UnitMemory memorySize=\"100\">\n"
                       "    <MemorySegment uuid=\"1\" size=\"10\"/>\n"
                       "    <Other/>\n"
                       "    <MemorySegment uuid=\"2\" size=\"20\"/>\n"
                       "   </UnitMemory>\n"
                       "   <UnitLink uuid=\"1\" maxLineRate=\"99999999999\">\n"
                       "    <MemorySegment uuid=\"9\" size=\"9\"/>\n"
                       "   </UnitLink>\n"
                       "  </HwSubUnit>\n"
                       " </HwUnit>\n"
                       " <HwUnit pciChannel=\"70000\"/>\n"
                       "</Root>\n");
    ASSERT_TRUE(LoadHwUnitsCfg(loaded).IsEmpty());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded.at(0)->getPciChannel(), 0);
    EXPECT_EQ(loaded.at(0)->getSlotNr(), 0);
    const RmHwSubUnit* subUnit = loaded.at(0)->GetHwSubUnit(0);
    ASSERT_NE(subUnit, nullptr);
    EXPECT_EQ(subUnit->getConnectorNr(), 0u);
    // The foreign element between the two segments must not end the list, and the segment nested
    // in the UnitLink must not be counted: the result is 2, not 1 or 3.
    ASSERT_EQ(subUnit->getUnitMemory()->getNrOfSegments(), 2);
    EXPECT_EQ(subUnit->getUnitMemory()->getSegment(1)->getSize(), 20u);
    ASSERT_EQ(subUnit->getNrOfUnitLinks(), 1);
    EXPECT_EQ(subUnit->getUnitLink(0)->getMaxLineRate(), 99999999999ull);
    EXPECT_EQ(subUnit->getUnitLink(0)->getMaxTransceivers(), 0u);
    // A channel wider than 16 bits is no number of the field.
    EXPECT_EQ(loaded.at(1)->getPciChannel(), 0);
}

struct FileFailure
{
    const char* name;
    QByteArray content; // empty: no file
    // Expected codes in the order they are reported. An empty list means success, which is what a
    // missing file counts as.
    QList<quint32> codes;
};

TEST_F(RmHwUnitsCfgTest, AFileThatCannotBeUsedLeavesTheListEmptyAndIsKept)
{
    // Well-formed and with a unit in it, so that only the id of the Root element can be the reason
    // for the refusal.
    const QByteArray foreignId = "<!DOCTYPE HwUnits>\n<Root id=\"f6074bcc-f6a1-11eb-9a03-0242ac130003\">\n"
                                 " <HwUnit uuid=\"1\"/>\n</Root>\n";
    const QList<FileFailure> table = {
        {"another kind's Root id", foreignId, {KsErr::ResHwUnitsFileInvalid}},
        {"no Root id", "<Root><HwUnit uuid=\"1\"/></Root>", {KsErr::ResHwUnitsFileInvalid}},
        {"not XML",
         "<Root id=\"38c28cb8-f5f5-11eb-9a03-0242ac130003\"><HwUnit",
         {KsErr::ResHwUnitsFileOpenReadFailed, KsErr::ResHwUnitsFileInvalid}},
        {"no file", QByteArray(), {}},
    };
    for (const FileFailure& c : table) {
        SCOPED_TRACE(c.name);
        // Removes what the previous row wrote; otherwise the row without a file would find one.
        QFile::remove(Path());
        if (!c.content.isEmpty())
            WriteBytes(Path(), c.content);
        // A unit already in the list must be gone after the load, also when nothing could be read.
        loaded.append(MakeHwUnit("", -1, -1, 1, {}));
        const VelRes res = LoadHwUnitsCfg(loaded);
        EXPECT_EQ(Codes(res), c.codes);
        EXPECT_TRUE(loaded.isEmpty());
        // A refused file stays byte for byte as it was. For the row without a file both sides are
        // empty.
        EXPECT_EQ(ReadBytes(Path()), c.content);
    }
}

TEST_F(RmHwUnitsCfgTest, AnUnwritableFolderKeepsTheOldFile)
{
    BuildModel(saved);
    ASSERT_TRUE(SaveHwUnitsCfg(saved).IsEmpty());
    const QByteArray before = ReadBytes(Path());
    // The changed uuid makes the new text differ from the old one, so equal bytes after the failed
    // save prove that the old file was kept.
    saved.at(0)->setUuid(1);
    {
        // The object lives only for this block, so the folder is read-only for this one save.
        ReadOnlyCfgFolder readOnly;
        EXPECT_EQ(Codes(SaveHwUnitsCfg(saved)), QList<quint32>{KsErr::ResHwUnitsFileOpenWriteFailed});
    }
    EXPECT_EQ(ReadBytes(Path()), before);
    EXPECT_EQ(saved.at(0)->getUuid(), 1u);
}

TEST_F(RmHwUnitsCfgTest, EverySaveKeepsThePreviousFileAsBackup)
{
    BuildModel(saved);
    ASSERT_TRUE(SaveHwUnitsCfg(saved).IsEmpty());
    const QByteArray first = ReadBytes(Path());
    // The first save finds no earlier file, so there is nothing to back up yet.
    EXPECT_FALSE(QFile::exists(HwUnitsCfgFile().getBackupPath()));
    saved.at(0)->setUuid(9);
    ASSERT_TRUE(SaveHwUnitsCfg(saved).IsEmpty());
    EXPECT_EQ(ReadBytes(HwUnitsCfgFile().getBackupPath()), first);
    EXPECT_NE(ReadBytes(Path()), first);
}

TEST_F(RmHwUnitsCfgTest, RetiringTheFilesKeepsThemAsBackups)
{
    const QStringList names = {HwUnitsCfgFile().getPath(), LogicalUnitsCfgFile().getPath(),
                               SessionsCfgFile().getPath()};
    // Each file holds its own path as content, so a backup made from the wrong file would be
    // noticed.
    for (const QString& name : names)
        WriteBytes(name, name.toUtf8());
    // A backup from before must give way to the file being retired.
    WriteBytes(HwUnitsCfgFile().getBackupPath(), "older");
    RetireRmCfgFiles();
    for (const QString& name : names) {
        EXPECT_FALSE(QFile::exists(name));
        EXPECT_EQ(ReadBytes(name + ".bak"), name.toUtf8());
    }
    RetireRmCfgFiles();
    EXPECT_EQ(ReadBytes(HwUnitsCfgFile().getBackupPath()), HwUnitsCfgFile().getPath().toUtf8())
        << "retiring absent files keeps the backups";
}

struct EqualityCase
{
    const char* name;
    // Applied to the second list only; the first one keeps the model as built.
    std::function<void(QList<RmHwUnit*>&)> change;
    bool equal;
};

// Ids of units, sub-units and links, interface index, DRP folder and transceiver type do not
// count. Segment uuids do, and so does the order of the units.
TEST_F(RmHwUnitsCfgTest, ListsAreTheSameHardwareWhenAllButTheIdsMatch)
{
    // The rows capture this lambda by reference, so it has to live as long as the table.
    auto link = [](QList<RmHwUnit*>& l) { return l.at(0)->GetHwSubUnit(0)->getUnitLink(0); };
    const QList<EqualityCase> table = {
        {"unchanged", [](QList<RmHwUnit*>&) {}, true},
        {"other unit, sub-unit and link uuids",
         [&](QList<RmHwUnit*>& l) {
             l.at(0)->setUuid(100);
             l.at(0)->GetHwSubUnit(0)->setUuid(101);
             link(l)->setUuid(102);
             l.at(1)->setInterfaceIndex(5);
             l.at(1)->setDrpFolder("elsewhere");
         },
         true},
        {"transceiver type alone", [&](QList<RmHwUnit*>& l) { link(l)->setTranscevierType("gtx"); }, true},
        {"a segment uuid",
         [](QList<RmHwUnit*>& l) { l.at(0)->GetHwSubUnit(0)->getUnitMemory()->getSegment(0)->setUuid(77); },
         false},
        {"a max line rate", [&](QList<RmHwUnit*>& l) { link(l)->setMaxLineRate(1); }, false},
        {"a connector number", [](QList<RmHwUnit*>& l) { l.at(1)->GetHwSubUnit(1)->setConnectorNr(5); },
         false},
        {"a slot number", [](QList<RmHwUnit*>& l) { l.at(1)->setSlotNr(4); }, false},
        {"the units in another order", [](QList<RmHwUnit*>& l) { l.swapItemsAt(0, 1); }, false},
        {"one unit fewer", [](QList<RmHwUnit*>& l) { delete l.takeLast(); }, false},
    };
    for (const EqualityCase& c : table) {
        SCOPED_TRACE(c.name);
        BuildModel(saved);
        BuildModel(loaded);
        c.change(loaded);
        EXPECT_EQ(HwUnitListsEqual(saved, loaded), c.equal);
        // Compared in both directions, because a shorter list must be unequal on either side.
        EXPECT_EQ(HwUnitListsEqual(loaded, saved), c.equal);
        // BuildModel appends and then works on index 1, so units left from the previous row would
        // receive its second segment and link.
        ClearHwUnitList(saved);
        ClearHwUnitList(loaded);
    }
    EXPECT_TRUE(HwUnitListsEqual(saved, loaded)) << "two empty lists";
}

TEST_F(RmHwUnitsCfgTest, LookupsFindUnitsSubUnitsAndLinks)
{
    BuildModel(saved);
    // Here -1 is an ordinary key that finds the second board, while an unknown key gives null.
    EXPECT_EQ(FindHwUnit(saved, -1), saved.at(1));
    EXPECT_EQ(FindHwUnit(saved, 5), nullptr);
    EXPECT_EQ(FindHwUnitOfLink(saved, 0x202), saved.at(1));
    EXPECT_EQ(FindHwSubUnitOfLink(saved, 0x202), saved.at(1)->GetHwSubUnit(1));
    EXPECT_EQ(FindUnitLink(saved, 0x202), saved.at(1)->GetHwSubUnit(1)->getUnitLink(1));
    EXPECT_EQ(saved.at(1)->IndexOfHwSubUnitOfLink(0x202), 1);
    // Link 0x001 exists, but on the first board; the search stays within the unit it is called on.
    EXPECT_EQ(saved.at(1)->IndexOfHwSubUnitOfLink(0x001), -1);
    EXPECT_EQ(saved.at(1)->UnitMemoryOfLink(0x002), saved.at(1)->GetHwSubUnit(0)->getUnitMemory());
    EXPECT_EQ(FindUnitLink(saved, 0x999), nullptr);
    EXPECT_EQ(saved.at(1)->GetHwSubUnit(2), nullptr);
    EXPECT_EQ(saved.at(1)->GetHwSubUnit(1)->getHwUnitSlotNr(), -1);
}

TEST(RmUnitMemoryTest, SegmentsFitTheMemoryAndNoSumWraps)
{
    RmUnitMemory memory;
    memory.setMemorySize(512);
    EXPECT_TRUE(memory.AllocateSegment(1, 256).IsEmpty());
    EXPECT_FALSE(memory.WouldOverflow(256));
    // The limit is inclusive: 256 + 256 = 512 fits, 256 + 257 = 513 does not.
    EXPECT_TRUE(memory.WouldOverflow(257));

    // The text names the total that would be needed, 513, not the 257 asked for, and the refused
    // segment is not added.
    const VelRes tooBig = memory.AllocateSegment(2, 257);
    ASSERT_EQ(tooBig.Count(), 1);
    EXPECT_EQ(tooBig.At(0)->getCode(), KsErr::ResHwUnitMemoryOverallocated);
    EXPECT_EQ(tooBig.At(0)->getSeverity(), VelResEntry::Error);
    EXPECT_EQ(tooBig.At(0)->getText(),
              "Tried to allocate 513MB of memory, but only 512MB or memory are available");
    EXPECT_EQ(memory.getNrOfSegments(), 1);

    // 256 + 0xFFFFFFFF wraps to 255 in 32 bits, which would fit.
    const VelRes huge = memory.AllocateSegment(3, 0xFFFFFFFFu);
    ASSERT_EQ(huge.Count(), 1);
    EXPECT_EQ(huge.At(0)->getText(),
              "Tried to allocate 4294967551MB of memory, but only 512MB or memory are available");
    EXPECT_TRUE(memory.WouldOverflow(0xFFFFFFFFu));
    EXPECT_EQ(memory.getNrOfSegments(), 1);

    EXPECT_TRUE(memory.AllocateSegment(4, 256).IsEmpty()) << "filling the memory exactly";
    EXPECT_EQ(memory.AllocatedSize(), 512u);
    // The refused requests 2 and 3 left no trace, so segment 4 directly follows segment 1 at index
    // 1.
    EXPECT_EQ(memory.FindSegment(4), memory.getSegment(1));
    EXPECT_EQ(memory.FindSegment(2), nullptr);
}

} // namespace
