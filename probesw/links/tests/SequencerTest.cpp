#include "probesw/links/ChannelSequencer.h"
#include "probesw/links/LinkHandlerPool.h"
#include "probesw/links/RateMatch.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

TEST(LinkHandlerPool, HandedOutIndicesRotate)
{
    LinkHandlerPool pool(4);
    pool.Reset();
    for (unsigned char expected : {0, 1, 2, 3}) {
        auto r = pool.Acquire();
        EXPECT_EQ(r.getValue(), expected);
        EXPECT_EQ(r.MsgCount(), 0u);
    }
    auto none = pool.Acquire();
    ASSERT_EQ(none.MsgCount(), 1u);
    EXPECT_EQ(none.Msg(0).code, 0xF0140001u);
    EXPECT_EQ(none.Msg(0).severity, 4);

    pool.Release(7); // never handed out: nothing changes
    EXPECT_TRUE(pool.Free().empty());
    pool.Release(1);
    pool.Release(3);
    pool.Release(3);
    EXPECT_EQ(pool.Acquire().getValue(), 1);
    EXPECT_EQ(pool.Acquire().getValue(), 3);
    EXPECT_EQ(pool.Acquire().MsgCount(), 1u);

    pool.Reset();
    EXPECT_EQ(pool.Free(), (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_TRUE(pool.Used().empty());
}

TEST(ChannelSequencer, LaneOrderAndMaskPacking)
{
    struct Case
    {
        std::vector<uint8_t> lanes;
        uint8_t count;
        uint64_t order;
        uint16_t mask;
    };
    const Case cases[] = {
        {{2, 0, 3, 1}, 4, 0x72, 0x000F},
        {{1, 2}, 1, 3, 0x0006},       // no bits per lane: every entry on bit 0
        {{1, 0}, 2, 0x1, 0x0003},     // one bit per lane
        {{0, 2, 1}, 3, 0x18, 0x0007}, // two bits per lane
        {{7, 0, 5}, 8, 7 | 0 << 3 | 5 << 6, 0x00A1},
    };
    RegBlock unused;
    ChannelSequencer seq(unused);
    for (const Case& c : cases) {
        seq.SetLaneOrder(c.lanes, c.count);
        seq.SetLaneMask(c.lanes);
        EXPECT_EQ(seq.getLaneOrder(), c.order) << int(c.count);
        EXPECT_EQ(seq.getLaneMask(), c.mask) << int(c.count);
    }
}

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
        EXPECT_EQ(s.laneOrder, 0x72);
        EXPECT_EQ(s.laneMask, 0x000F);
        EXPECT_EQ(s.control, 0x0110); // disabled, 8 words, 2 words per lane
        x.SetSequencerStatus(0, 0x0020);
    });
    EXPECT_EQ(seq.ReadStatus() & (1u << seq.getIndex()), 0x0020u);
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
    copy.SetInUse(true);
    EXPECT_TRUE(copy.Found());
    EXPECT_TRUE(copy.InUse());
    EXPECT_FALSE(copy.RateOk() || copy.RxExact() || copy.RxInTolerance() || copy.TxExact() ||
                 copy.TxInTolerance());
    EXPECT_TRUE(m.RxExact()); // copied as a whole
    m.SetInUse(true);
    m.SetFound(false);
    EXPECT_FALSE(m.Found() || m.InUse() || m.RateOk());
}
