/*
 * Checks how a link gets its capture FIFOs from its unit and gives them back. AllocateFifoConfigs
 * cuts the link's memory segment into one range per configuration and takes a slot in the unit's
 * FIFO table for each, and GetCaptureFifo looks a range up by configuration id. The table belongs
 * to the unit and is shared, so tests count its used slots to see what a link has released.
 */
#include "probesw/core/IpHwAccess.h"
#include "probesw/core/IpMboxDrvSw.h"
#include "probesw/core/Unit.h"
#include "probesw/core/tests/SentMessages.h"
#include "probesw/links/Link.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kClockRefKHz = 100000;

// A link of unit 0 on its own, for its capture FIFOs: the unit's memory
// segment for link 7 starts at 2 MiB.
class LinkFifos : public ::testing::Test
{
protected:
    LinkFifos()
        : unit(rig.regs, rig.drp, UnitCfgOf(SimScenario::Default(), 0), kClockRefKHz), ipAccess(mbox),
          link(Config(), ipAccess, rig.regs)
    {
        auto segments = std::make_unique<UnitSegmentMap>();
        (*segments)[7] = UnitSegment{2, 64};
        unit.SetMemorySegments(std::move(segments));
        link.SetFifoTable(unit.getFifoTable());
        link.SetMemWriteCtl(unit.getMemWriteCtl());
    }
    // Static because it is called in the initialiser list, before the link exists.
    static LinkConfig Config()
    {
        LinkConfig cfg;
        cfg.linkId = 7;
        cfg.channelCount = 1;
        return cfg;
    }
    std::size_t UsedSlots()
    {
        std::size_t used = 0;
        for (uint32_t i = 0; i < CaptureFifoTable::kSlots; ++i)
            used += unit.getFifoTable().At(i).used;
        return used;
    }

    SenderScope scope;
    XcvrRig rig;
    Unit unit;
    IpMboxDrvSw mbox;
    IpHwAccess ipAccess;
    // Declared last so that it is destroyed first: its destructor frees slots in the unit's table,
    // which must still exist then.
    Link link;
};

} // namespace

TEST_F(LinkFifos, ConfigurationsCutTheLinksSegmentIntoSlots)
{
    EXPECT_EQ(link.AllocateFifoConfigs({MemorySegment(1, 10), MemorySegment(3, 11)}, unit).MsgCount(), 0u);
    const auto first = link.GetCaptureFifo(10);
    const auto second = link.GetCaptureFifo(11);
    ASSERT_NE(first.getValue(), nullptr);
    ASSERT_NE(second.getValue(), nullptr);
    // Ranges count blocks of 4 KiB, 256 to a MiB. The segment starts at 2 MiB, so the first MiB is
    // 512 to 767, and the next 3 MiB follow directly as 768 to 1535.
    EXPECT_EQ(first.getValue()->first, 512u);
    EXPECT_EQ(first.getValue()->last, 767u);
    EXPECT_EQ(second.getValue()->first, 768u);
    EXPECT_EQ(second.getValue()->last, 1535u);

    // A new allocation releases the slots it had first.
    EXPECT_EQ(link.AllocateFifoConfigs({MemorySegment(2, 12)}, unit).MsgCount(), 0u);
    EXPECT_EQ(UsedSlots(), 1u);
    const auto gone = link.GetCaptureFifo(10);
    EXPECT_EQ(gone.getValue(), nullptr);
    ASSERT_EQ(gone.MsgCount(), 1u);
    EXPECT_EQ(gone.Msg(0).code, 0xF0100004u);
    EXPECT_EQ(gone.Msg(0).text, "LinkId=7, ConfigId=10");

    // Without a segment nothing changes.
    unit.ClearMemorySegments();
    const auto none = link.AllocateFifoConfigs({MemorySegment(1, 13)}, unit);
    ASSERT_EQ(none.MsgCount(), 1u);
    EXPECT_EQ(none.Msg(0).code, 0xF001000Fu);
    EXPECT_EQ(none.Msg(0).text, "LinkId=7");
    // The missing segment is noticed before the old slots are released, so configuration 12
    // survives the failed call.
    EXPECT_NE(link.GetCaptureFifo(12).getValue(), nullptr);
}

TEST_F(LinkFifos, AFullTableFailsTheLaterConfigurationsEachWithItsText)
{
    // Takes slots 0 to 14 and leaves only slot 15, enough for the first of the three
    // configurations.
    for (int i = 0; i < 15; ++i)
        unit.getFifoTable().Allocate(0, 0);
    const auto result =
        link.AllocateFifoConfigs({MemorySegment(1, 20), MemorySegment(1, 21), MemorySegment(1, 22)}, unit);
    // Each of the two failures adds two messages, the coded one and then the link's text naming
    // the configuration. The failures do not undo configuration 20.
    ASSERT_EQ(result.MsgCount(), 4u);
    EXPECT_EQ(result.Msg(0).code, 0xF0100003u);
    EXPECT_EQ(result.Msg(1).code, 0u);
    EXPECT_EQ(result.Msg(1).text, "<LINK(7)>:: Allocation failed for FIFO configuration ID=21");
    EXPECT_EQ(result.Msg(3).text, "<LINK(7)>:: Allocation failed for FIFO configuration ID=22");
    const auto kept = link.GetCaptureFifo(20);
    ASSERT_NE(kept.getValue(), nullptr);
    EXPECT_EQ(kept.getValue()->slot, 15u);
    EXPECT_EQ(link.FifoMap().size(), 1u);
}

TEST_F(LinkFifos, TheLinksDestructionFreesItsSlotsAndChannels)
{
    XcvrChannelGroup group;
    group.SetName("G");
    for (uint8_t lane = 0; lane < 2; ++lane)
        group.AddChannel(&unit.GetQuad(0).GetChannel(lane));
    {
        // Lives in its own block so that its destructor runs before the checks below.
        Link other(Config(), ipAccess, rig.regs);
        other.SetFifoTable(unit.getFifoTable());
        other.TakeChannelGroup(group);
        EXPECT_TRUE(unit.GetQuad(0).GetChannel(1).IsInUse());
        other.AllocateFifoConfigs({MemorySegment(1, 30), MemorySegment(1, 31)}, unit);
        EXPECT_EQ(UsedSlots(), 2u);
    }
    EXPECT_EQ(UsedSlots(), 0u);
    EXPECT_FALSE(unit.GetQuad(0).GetChannel(0).IsInUse());
    EXPECT_FALSE(unit.GetQuad(0).GetChannel(1).IsInUse());
}
