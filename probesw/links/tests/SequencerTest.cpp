/*
 * Checks a channel sequencer against the simulated probe: which words it writes to the unit's
 * command and parameter registers, and what state they leave in the simulator. One sequencer is
 * carried from restart through programming to enabling, so later checks build on earlier calls. A
 * separate test covers how the flags of a rate match clear one another.
 */
#include "probesw/links/ChannelSequencer.h"
#include "probesw/links/RateMatch.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

TEST(ChannelSequencer, RestartAndApplyCommandWords)
{
    XcvrRig rig;
    ChannelSequencer seq(rig.regs);
    seq.setUnitIndex(0);
    seq.setIndex(5);
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    rig.probe.ClearLog();
    seq.Restart();
    EXPECT_EQ(rig.regs.getBase(), 0u); // the caller's window is kept
    auto commands = rig.UnitWrites(0x2A);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].value, 0x0015);
    EXPECT_EQ(commands[1].value, 0x00D6);
    EXPECT_EQ(rig.UnitWrites(0x2B).back().value, 0x0001);
    EXPECT_EQ(rig.UnitWrites(0x2B).back().mask, 0x03FF);

    seq.SetLaneOrder({2, 0, 3, 1}, 4);
    seq.SetLaneMask({2, 0, 3, 1});
    seq.setLaneWords(1);
    seq.setWordCount(8);
    rig.probe.ClearLog();
    seq.Apply();
    commands = rig.UnitWrites(0x2A);
    ASSERT_EQ(commands.size(), 4u);
    const uint16_t order[] = {0x00D6, 0x0096, 0x0056, 0x00D6};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(commands[i].value, order[i]) << i;
    EXPECT_EQ(seq.getEnable(), 0u);
    rig.probe.WithXcvr([](SimXcvr& x) {
        const auto s = x.GetSequencer(0, 5);
        EXPECT_EQ(s.restarts, 1u);
        // Two bits per lane, first entry lowest: 2 + (0 << 2) + (3 << 4) + (1 << 6) = 0x72.
        EXPECT_EQ(s.laneOrder, 0x72);
        EXPECT_EQ(s.laneMask, 0x000F);
        EXPECT_EQ(s.control, 0x0110); // disabled, 8 words, 2 words per lane
        x.SetSequencerStatus(0, 0x0020);
    });
    EXPECT_EQ(seq.ReadStatus() & (1u << seq.getIndex()), 0x0020u);
    // Enabling changes bit 0 alone, 0x0110 to 0x0111, and keeps the counts that Apply wrote.
    seq.SetEnable(1);
    rig.probe.WithXcvr([](SimXcvr& x) { EXPECT_EQ(x.GetSequencer(0, 5).control, 0x0111); });
}

TEST(RateMatch, ClearingFlags)
{
    RateMatch m;
    m.SetFound(true);
    m.SetRateOk(true);
    m.SetRxExact(true);
    m.SetRxInTolerance(true);
    m.SetTxExact(true);
    m.SetTxInTolerance(true);
    RateMatch copy = m;
    // Marking a match as in use keeps the found flag but drops the rate flags.
    copy.SetInUse(true);
    EXPECT_TRUE(copy.Found());
    EXPECT_TRUE(copy.InUse());
    EXPECT_FALSE(copy.RateOk() || copy.RxExact() || copy.RxInTolerance() || copy.TxExact() ||
                 copy.TxInTolerance());
    EXPECT_TRUE(m.RxExact()); // copied as a whole
    m.SetInUse(true);
    // Withdrawing the found flag also clears the in-use flag set just before.
    m.SetFound(false);
    EXPECT_FALSE(m.Found() || m.InUse() || m.RateOk());
}
