/*
 * Checks how PrbsCtl turns a pattern type into transmit and receive register fields, and how it
 * turns hardware word counts into bit and error totals. Configure() writes the registers, Update()
 * then adds what the simulated channel counted, and Stop() switches the bits off and clears the
 * totals. The width shift has to be set before Update() because the totals are scaled by it. The
 * fixture works on channel 1 throughout, and its checks combine the write log with the final
 * register contents.
 */
#include "probesw/links/PrbsCtl.h"
#include "kcom/IbertPayloads.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

namespace {

IbertConfig Settings(int32_t prbsType, bool resetStats = false, bool injectError = false)
{
    IbertConfig s;
    s.setPrbsType(prbsType);
    s.setResetStats(resetStats);
    s.setTxInjectError(injectError);
    return s;
}

class PrbsTest : public ::testing::Test
{
protected:
    PrbsTest() : prbs(&rig.regs) { rig.SelectChannel(1); }

    uint16_t Reg(uint8_t reg)
    {
        uint16_t v = 0;
        rig.probe.WithXcvr([&](SimXcvr& x) { v = x.ChannelReg(0, 1, reg); });
        return v;
    }
    // Writes of reg under exactly this mask.
    std::vector<SimProbe::Access> WritesUnder(uint8_t reg, uint16_t mask)
    {
        // Matching the mask exactly separates a select write from the hold-bit and enable writes
        // that go to the same register.
        std::vector<SimProbe::Access> out;
        for (const auto& a : rig.UnitWrites(reg))
            if (a.mask == mask)
                out.push_back(a);
        return out;
    }

    // Declared before prbs, which keeps a pointer to rig.regs: members are built in this order and
    // destroyed in reverse, so the registers outlive their user.
    XcvrRig rig;
    PrbsCtl prbs;
};

} // namespace

TEST(PrbsCtlStatic, SelectValuesAndWidthShift)
{
    // Selects do not simply follow the type: 5 maps to 9 and 6 to 10, while 7 and the out-of-range
    // -1 both give 0.
    const int32_t types[] = {0, 1, 2, 3, 4, 5, 6, 7, -1};
    const uint8_t selects[] = {1, 2, 3, 4, 5, 9, 10, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(PrbsCtl::SelectOf(types[i]), selects[i]) << types[i];
    PrbsCtl prbs(nullptr);
    // The shift is the base-2 logarithm of the width, 64 = 1 << 6; the unsupported widths 33 and 0
    // give 0.
    for (auto [width, shift] : {std::pair<int, int>{32, 5}, {64, 6}, {128, 7}, {33, 0}, {0, 0}}) {
        prbs.SetWidthShift(static_cast<uint8_t>(width));
        EXPECT_EQ(prbs.Shift(), shift) << width;
    }
}

TEST_F(PrbsTest, PatternFiveWritesItsSelectsWithTheHoldBitsAround)
{
    prbs.Configure(Settings(5));
    const auto tx = rig.UnitWrites(0x24);
    // The order matters: bit 10 is set, the select is written, then bit 10 is cleared. Later
    // writes to 0x24 may follow, hence at least three.
    ASSERT_GE(tx.size(), 3u);
    EXPECT_EQ(tx[0].value & tx[0].mask, 0x0400);
    EXPECT_EQ(tx[1].value, 0x0009);
    EXPECT_EQ(tx[1].mask, 0x100F);
    EXPECT_EQ(tx[2].mask, 0x0400);
    EXPECT_EQ(tx[2].value & tx[2].mask, 0);
    const auto rx = WritesUnder(0x20, 0x01F0);
    ASSERT_EQ(rx.size(), 1u);
    // Select 9 sits in bits 4-7 and bit 8 is set with it: 9 << 4 | 0x0100 is 0x0190.
    EXPECT_EQ(rx[0].value, 0x0190);
    EXPECT_EQ(Reg(0x24) & 0xF, 9);
    EXPECT_EQ((Reg(0x20) >> 4) & 0xF, 9);
    EXPECT_EQ(Reg(0x20) & 0x1001, 0x0001); // checker on, hold bit released
    EXPECT_EQ(Reg(0x36) & 0x4, 0x4);

    // The same pattern again writes neither select, but the rest runs.
    rig.probe.ClearLog();
    prbs.Configure(Settings(5));
    EXPECT_TRUE(WritesUnder(0x24, 0x100F).empty());
    EXPECT_TRUE(WritesUnder(0x20, 0x01F0).empty());
    EXPECT_EQ(WritesUnder(0x36, 0x0004).size(), 1u);
    EXPECT_EQ(WritesUnder(0x20, 0x0001).size(), 1u);

    // Pattern 7 (none) switches generator and checker off.
    prbs.Configure(Settings(7));
    EXPECT_EQ(Reg(0x24) & 0xF, 0);
    EXPECT_EQ((Reg(0x20) >> 4) & 0xF, 0);
    EXPECT_EQ(Reg(0x36) & 0x4, 0);
}

TEST_F(PrbsTest, CountersScaleByTheWidthAndAccumulateUntilReset)
{
    prbs.SetWidthShift(64);
    prbs.Configure(Settings(2, true));
    prbs.Update();
    EXPECT_TRUE(prbs.IsLocked());
    EXPECT_EQ(prbs.Bits(), 64000u); // 1000 words of 64 bits
    EXPECT_EQ(prbs.Errors(), 0u);
    prbs.Update();
    EXPECT_EQ(prbs.Bits(), 128000u);

    prbs.Configure(Settings(2, true));
    EXPECT_EQ(prbs.Bits(), 0u);
    // No reset is asked for, so the totals go on from the 0 left by the call before. One error
    // word at shift 6 counts as 1 << 6 = 64 bit errors.
    prbs.Configure(Settings(2, false, true)); // one injected error word
    prbs.Update();
    EXPECT_EQ(prbs.Bits(), 64000u);
    EXPECT_EQ(prbs.Errors(), 64u);
    uint32_t injected = 0;
    rig.probe.WithXcvr([&](SimXcvr& x) { injected = x.InjectedErrors(0, 1); });
    EXPECT_EQ(injected, 1u);

    // A far end sending another pattern: no lock, every word wrong.
    rig.probe.WithXcvr([](SimXcvr& x) { x.SetFarEndPrbs(0, 1, 5); });
    prbs.Update();
    EXPECT_FALSE(prbs.IsLocked());
    EXPECT_EQ(prbs.Errors(), 64u + 64000u);
}

TEST_F(PrbsTest, StopSwitchesEverythingOffAndClearsTheCounts)
{
    IbertConfig s = Settings(4);
    s.setRxInvPolarity(true);
    s.setTxInvPolarity(true);
    prbs.SetWidthShift(32);
    prbs.Configure(s);
    EXPECT_EQ(Reg(0x20) & 0x0003, 0x0003);
    EXPECT_EQ(Reg(0x24) & 0x4000, 0x4000);
    prbs.Update();
    EXPECT_GT(prbs.Bits(), 0u);
    prbs.Stop();
    EXPECT_EQ(prbs.Bits(), 0u);
    EXPECT_EQ(prbs.Errors(), 0u);
    // The mask spans enable, polarity, select, bit 8 and the hold bit; after Stop() bit 8 is the
    // one left set.
    EXPECT_EQ(Reg(0x20) & 0x11F3, 0x0100);
    EXPECT_EQ(Reg(0x24) & 0x540F, 0);
    EXPECT_EQ(WritesUnder(0x20, 0x4000).back().value & 0x4000, 0x4000);
}
