/*
 * Builds units on ProbeRig's simulated probe and checks channel lookup by code, the register
 * writes made during construction, the change of state on Initialise, and the memory-segment
 * table. Config supplies the quad and lane layout, which decides the codes that resolve to a
 * channel. A failed lookup shows up twice, as the code handed back to the caller and as a message
 * in rig.Sent().
 */
#include "probesw/core/Unit.h"
#include "ProbeRig.h"
#include "probesw/links/XcvrChannel.h"

#include <gtest/gtest.h>

namespace {

// Quads are numbered from 0 in list order, all with the same lane count. The unit index is 0
// unless the test changes it afterwards.
UnitCfg Config(uint8_t quads, uint8_t lanes, uint8_t handlers = 4)
{
    UnitCfg cfg;
    cfg.unitIndex = 0;
    cfg.linkHandlers = handlers;
    for (uint8_t q = 0; q < quads; ++q) {
        QuadCfg quad;
        quad.quadIndex = q;
        quad.channelCount = lanes;
        cfg.quads.push_back(quad);
    }
    return cfg;
}

} // namespace

TEST(Unit, ChannelCodesNameQuadPositionAndLane)
{
    ProbeRig rig;
    Unit unit(rig.regs, rig.drp, Config(4, 4), 100000);
    // Starts non-zero so that the check below proves a successful lookup writes 0.
    uint32_t code = 1;
    // Bits 2-3 pick the quad and bits 0-1 the lane: 0x0D is binary 1101, so quad 3, lane 1.
    XcvrChannel* ch = unit.GetChannel(0x0D, code);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ch, &unit.GetQuad(3).GetChannel(1));
    EXPECT_EQ(unit.GetChannel(0x10, code), &unit.GetQuad(0).GetChannel(0)) << "only bits 2-3 count";
    EXPECT_TRUE(rig.Sent().empty());

    Unit small(rig.regs, rig.drp, Config(2, 2), 100000);
    // With two quads of two lanes, 0x08 asks for quad 2, which is past the end. Below, 0x07 finds
    // quad 1 but asks for its lane 3, so the error is about the channel instead.
    EXPECT_EQ(small.GetChannel(0x08, code), nullptr);
    EXPECT_EQ(code, 0xF0020001u);
    EXPECT_EQ(small.GetChannel(0x07, code), nullptr);
    EXPECT_EQ(code, 0xF0020002u);
    const auto sent = rig.Sent();
    ASSERT_EQ(ProbeRig::Codes(sent), (std::vector<uint32_t>{0xF0020001, 0xF0020002}));
    EXPECT_EQ(sent[0].text, "<QUAD>:: Specified QUAD index not found in probe. (Quad=2)");
    EXPECT_EQ(sent[1].text, "<QUAD>:: specified channel not found in current QUAD. (Channel=3)");
    EXPECT_EQ(small.ChannelCount(), 4);
}

TEST(Unit, ConstructionRestartsEverySequencer)
{
    ProbeRig rig(SimScenario::TwoUnits());
    UnitCfg cfg = Config(1, 4, 6);
    cfg.unitIndex = 1;
    Unit unit(rig.regs, rig.drp, cfg, 100000);
    std::vector<uint16_t> commands;
    for (const auto& a : rig.probe.WritesTo(0x052A))
        commands.push_back(a.value);
    // Six sequencers with two writes each, a restart and then a control word. The sequencer number
    // is added shifted left by two: for number 5 that is 0x14, turning 0x0001 into 0x0015 and
    // 0x00C2 into 0x00D6.
    ASSERT_EQ(commands.size(), 12u);
    EXPECT_EQ(commands[0], 0x0001);
    EXPECT_EQ(commands[1], 0x00C2);
    EXPECT_EQ(commands[10], 0x0015) << "restart of sequencer 5";
    EXPECT_EQ(commands[11], 0x00D6) << "its control word";
    EXPECT_EQ(rig.probe.WritesTo(0x052B).back().mask, 0x03FF);
    EXPECT_FALSE(unit.IsFunctional());
    EXPECT_EQ(unit.getStatusText(), "Unit not initialised.");

    unit.Initialise();
    EXPECT_TRUE(unit.IsFunctional());
    EXPECT_EQ(unit.getStatusText(), "Unit initialised.");
    EXPECT_EQ(rig.drp.getSel0(), 1);
    EXPECT_EQ(unit.GetQuad(0).GetChannel(3).GetUnitIndex(), 1);
    EXPECT_EQ(unit.getLinkHandlers().Acquire().getValue(), 0);
}

TEST(Unit, SegmentsAndChannelsInUse)
{
    ProbeRig rig;
    Unit unit(rig.regs, rig.drp, Config(2, 4), 100000);
    EXPECT_EQ(unit.FindMemorySegment(7), nullptr) << "no table before a memory allocation";
    auto segments = std::make_unique<UnitSegmentMap>();
    (*segments)[7] = {0, 4};
    (*segments)[9] = {4, 8};
    // The unit takes over the map, so the local pointer must not be used after this.
    unit.SetMemorySegments(std::move(segments));
    ASSERT_NE(unit.FindMemorySegment(9), nullptr);
    EXPECT_EQ(unit.FindMemorySegment(9)->start, 4u);
    EXPECT_EQ(unit.FindMemorySegment(8), nullptr);
    unit.ClearMemorySegments();
    EXPECT_EQ(unit.FindMemorySegment(7), nullptr);

    unit.GetQuad(1).GetChannel(2).SetInUse(true, nullptr);
    unit.GetQuad(0).GetChannel(1).SetInUse(true, nullptr);
    std::vector<XcvrChannel*> inUse;
    // Channel 1 of quad 0 is in use too and must be left out of the result.
    unit.CollectChannelsInUse(inUse, 1);
    EXPECT_EQ(inUse, std::vector<XcvrChannel*>{&unit.GetQuad(1).GetChannel(2)});
}
