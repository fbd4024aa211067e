/*
 * Tests the pool that lends out link handler indices, and the sequencer that writes a channel's
 * lane settings through a command and a data register.
 */
#include "probesw/links/LinkHandlerPool.h"
#include "ControllerRig.h"
#include "probesw/links/ChannelSequencer.h"

#include <gtest/gtest.h>

TEST(LinkHandlerPool, IndicesRotate)
{
    LinkHandlerPool pool(4);
    pool.Reset();
    for (uint8_t i = 0; i < 4; ++i)
        EXPECT_EQ(pool.Acquire().getValue(), i);
    const VelResVStd<uint8_t> none = pool.Acquire();
    ASSERT_EQ(none.MsgCount(), 1u);
    EXPECT_EQ(none.Msg(0).code, 0xF0140001u);
    pool.Release(7); // never handed out
    pool.Release(1);
    pool.Release(3);
    // The second release of 3 must not put it in twice: once 1 and 3 are handed out again the pool
    // is empty.
    pool.Release(3);
    EXPECT_EQ(pool.Acquire().getValue(), 1);
    EXPECT_EQ(pool.Acquire().getValue(), 3);
    EXPECT_TRUE(pool.Acquire().HasCritical());
}

TEST(ChannelSequencer, LaneFieldsAndCommands)
{
    ControllerRig rig;
    ChannelSequencer seq(rig.regs);
    seq.SetLaneOrder({2, 0, 3, 1}, 4);
    // Two bits per entry, the first lowest: 2 | 0 << 2 | 3 << 4 | 1 << 6 = 0x72.
    EXPECT_EQ(seq.getLaneOrder(), 0x72u);
    seq.SetLaneMask({2, 0, 3, 1});
    EXPECT_EQ(seq.getLaneMask(), 0x000F);
    seq.SetLaneOrder({1, 1, 1}, 1);
    // The three entries of 1 add up to 3; ORed on one bit they would give 1.
    EXPECT_EQ(seq.getLaneOrder(), 3u) << "one lane: every entry on bit 0";

    seq.setUnitIndex(1);
    seq.setIndex(5);
    seq.setWordCount(8);
    seq.setLaneWords(1);
    seq.SetLaneOrder({1, 0}, 2);
    seq.SetLaneMask({0, 1});
    seq.Apply();
    std::vector<uint16_t> commands;
    for (const auto& a : rig.probe.WritesTo(0x052A))
        commands.push_back(a.value);
    // The fourth command repeats the first: that register is written again last, now with bit 0
    // clear.
    EXPECT_EQ(commands, (std::vector<uint16_t>{0x00D6, 0x0096, 0x0056, 0x00D6}));
    const auto data = rig.probe.WritesTo(0x052B);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].value, 0x0111) << "enabled, 8 words, lane words 1";
    EXPECT_EQ(data[1].value, 0x0001);
    EXPECT_EQ(data[2].value, 0x0003);
    EXPECT_EQ(data[3].value, 0x0110) << "left disabled";

    rig.probe.ClearLog();
    seq.Restart();
    EXPECT_EQ(rig.probe.WritesTo(0x052A).front().value, 0x0015);
    EXPECT_EQ(seq.getLaneMask(), 0);
}
