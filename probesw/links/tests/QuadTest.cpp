/*
 * Checks how a quad is built from its configuration, how it chooses a reference clock for a line
 * rate, and when it gives up its QPLL, then how the channel sequencer encodes lane order.
 * FindQpllParams() tries the configured clocks and, when told to apply, stores the winning
 * parameters and writes the selection to 0x1E. Channels mark themselves as in use, and the quad
 * consults those marks before releasing the QPLL. The sequencer takes its field widths from the
 * channel group handed to Program().
 */
#include "probesw/links/Quad.h"
#include "probesw/links/ChannelSequencer.h"
#include "probesw/links/XcvrChannelGroup.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kRate10G3125 = 1031250000;
constexpr uint32_t kRate9G6 = 960000000;

QuadCfg QuadWithClocks(std::vector<RefClkCfg> clocks)
{
    QuadCfg cfg;
    cfg.quadIndex = 0;
    cfg.channelCount = 4;
    cfg.transceiverType = 1;
    cfg.refClks = std::move(clocks);
    return cfg;
}

} // namespace

TEST(Quad, ConstructionFromTheQuadRecord)
{
    XcvrRig rig;
    QuadCfg cfg = QuadWithClocks({{0, 1562500000, 0}, {1, 1250000000, 3}});
    cfg.quadIndex = 1;
    cfg.channelCount = 6; // at most four, so codes stay unique within the unit
    cfg.transceiverType = 2;
    Quad quad(rig.regs, rig.drp, cfg, 100000);
    EXPECT_EQ(quad.ChannelCount(), 4);
    // A code is quad index * 4 + lane, so lane 3 of quad 1 is 7. More than four lanes would run
    // into the codes of the next quad.
    EXPECT_EQ(quad.GetChannel(3).GetCode(), 7);
    EXPECT_EQ(quad.GetChannel(0).GetClockRef(), 100000u);
    EXPECT_EQ(quad.getTransceiverType(), 2);
    ASSERT_EQ(quad.RefClks().size(), 2u);
    EXPECT_TRUE(quad.RefClks()[0].enabled);
    // The third member of the clock record decides this: 0 leaves the clock enabled, 3 does not.
    // The frequency is still recorded.
    EXPECT_FALSE(quad.RefClks()[1].enabled);
    EXPECT_EQ(quad.RefClks()[1].searchFrequency, 1250000000u);
    EXPECT_EQ(quad.RefClks()[1].selector, 1);
}

TEST(Quad, ReferenceClockChoice)
{
    struct Case
    {
        const char* name;
        std::vector<RefClkCfg> clocks;
        uint32_t rate;
        int chosen; // -1: none
        uint8_t qpll;
        // Bit 1 follows the QPLL index; bit 3 is clear for selector 0 and set for selectors 1 and
        // 3.
        uint16_t control; // 0x1E bits 1 and 3 after apply
    };
    // A tie between integer solutions goes to the later clock, a tie between fractional ones to
    // the earlier. In the fourth case 9600 / 150 = 64 is a whole N, while 9600 / 156.25 = 61.44 is
    // not, so the second clock wins.
    const Case cases[] = {
        // 50 MHz cannot make the rate; the other clock can: no failure.
        {"one clock fails", {{0, 500000000, 0}, {1, 1562500000, 0}}, kRate10G3125, 1, 0, 0x0008},
        {"both integer: the later", {{0, 1562500000, 0}, {1, 1562500000, 0}}, kRate10G3125, 1, 0, 0x0008},
        {"both fractional: the earlier", {{0, 1562500000, 0}, {1, 1562500000, 0}}, kRate9G6, 0, 1, 0x0002},
        {"integer wins over fractional", {{0, 1562500000, 0}, {3, 1500000000, 0}}, kRate9G6, 1, 1, 0x000A},
        {"none", {{0, 500000000, 0}, {1, 0, 0}}, kRate10G3125, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XcvrRig rig;
        Quad quad(rig.regs, rig.drp, QuadWithClocks(c.clocks), 100000);
        // An arbitrary mark: when no clock fits, the index must come back untouched.
        uint8_t index = 77;

        // Without apply this is a dry run, which must neither store parameters nor write the
        // selection register.
        auto check = quad.FindQpllParams(c.rate, c.rate, index, false);
        EXPECT_EQ(quad.GetQpll().GetParam(), nullptr);
        EXPECT_TRUE(rig.UnitWrites(0x1E).empty());

        auto result = quad.FindQpllParams(c.rate, c.rate, index, true);
        if (c.chosen < 0) {
            EXPECT_EQ(index, 77);
            ASSERT_EQ(result.MsgCount(), 3u); // each clock's failure, then the quad's
            EXPECT_EQ(result.Msg(0).code, 0xF0030001u);
            EXPECT_EQ(result.Msg(2).code, 0xF0020000u);
            EXPECT_EQ(quad.GetQpll().GetParam(), nullptr);
            continue;
        }
        EXPECT_EQ(check.MsgCount(), 0u);
        EXPECT_EQ(result.MsgCount(), 0u);
        EXPECT_EQ(index, c.chosen);
        ASSERT_NE(quad.GetQpll().GetParam(), nullptr);
        EXPECT_EQ(quad.GetQpll().GetParam()->qpllIndex, c.qpll);
        // The index is a position in the clock list, not a selector: in the fourth case position 1
        // holds selector 3.
        EXPECT_EQ(quad.GetQpll().GetParam()->refClkSel, c.clocks[c.chosen].selector);
        const auto writes = rig.UnitWrites(0x1E);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].mask, 0x000A);
        EXPECT_EQ(writes[0].value, c.control);
    }
}

TEST(Quad, DrpAccessAndIdleQpllRelease)
{
    XcvrRig rig;
    Quad quad(rig.regs, rig.drp, QuadWithClocks({{0, 1562500000, 0}}), 100000);
    quad.SetDrpAccess(true);
    quad.SetDrpAccess(false);
    const auto writes = rig.UnitWrites(0x1E);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value & writes[0].mask, 0x0010);
    EXPECT_EQ(writes[1].mask, 0x0010);
    EXPECT_EQ(writes[1].value & writes[1].mask, 0);

    quad.GetQpll().SetConfigured(true);
    // One channel in use is enough to keep the QPLL configured; it is given up at the first call
    // after that channel is released.
    quad.GetChannel(2).SetInUse(true, nullptr);
    quad.ReleaseQpllIfUnused();
    EXPECT_TRUE(quad.GetQpll().IsConfigured());
    quad.GetChannel(2).Release();
    quad.ReleaseQpllIfUnused();
    EXPECT_FALSE(quad.GetQpll().IsConfigured());
}

TEST(ChannelSequencer, LaneOrderWidthFollowsTheCandidateInUse)
{
    XcvrRig rig;
    Quad quad(rig.regs, rig.drp, QuadWithClocks({{0, 1562500000, 0}}), 100000);
    XcvrChannelGroup first; // a four-lane candidate the link does not use
    for (uint8_t lane = 0; lane < 4; ++lane)
        first.AddChannel(&quad.GetChannel(lane));
    XcvrChannelGroup active;
    active.AddChannel(&quad.GetChannel(2));
    active.AddChannel(&quad.GetChannel(3));

    ChannelSequencer seq(rig.regs);
    seq.setIndex(1);
    seq.Program({1, 0}, active, 64);
    // One bit per lane for two lanes; the first candidate's four lanes would give 0x4.
    EXPECT_EQ(seq.getLaneOrder(), 0x1u);
    // Lanes are numbered within the group, so quad channels 2 and 3 give 0x0003 rather than
    // 0x000C.
    EXPECT_EQ(seq.getLaneMask(), 0x0003);
    // Stored less one: 64 bits are 2 words of 32 per lane. The word count is the plain total, 2
    // lanes * 2 = 4.
    EXPECT_EQ(seq.getLaneWords(), 1);
    EXPECT_EQ(seq.getWordCount(), 4);
    rig.probe.WithXcvr([](SimXcvr& x) {
        const auto s = x.GetSequencer(0, 1);
        EXPECT_EQ(s.laneOrder, 0x1);
        EXPECT_EQ(s.laneMask, 0x0003);
        EXPECT_EQ(s.control, 0x0108); // disabled, 4 words, 2 words per lane
    });
    seq.Program({2, 0, 3, 1}, first, 128);
    // Four lanes take two bits each, with the first entry lowest: 2 | 0 << 2 | 3 << 4 | 1 << 6 is
    // 0x72. At 128 bits a lane has 4 words, so the total is 16 and the stored lane value is 3.
    EXPECT_EQ(seq.getLaneOrder(), 0x72u);
    EXPECT_EQ(seq.getWordCount(), 16);
    EXPECT_EQ(seq.getLaneWords(), 3);
}
