/*
 * Runs the link setup of a whole unit against the simulated probe and checks both outcomes: the
 * channels and the QPLL configured together, or everything undone after a failure. The fixture
 * initialises the unit, collects the channels of its first quad and then empties the logs, so a
 * test sees only the accesses of its own calls. Simulator knobs change lock behaviour or measured
 * clocks before the setup call, and the results are read back from message codes, register writes
 * and DRP accesses.
 */
#include "kcom/DrpConfig.h"
#include "probesw/core/Unit.h"
#include "probesw/links/LinkConfig.h"
#include "probesw/links/RateMatch.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kClockRefKHz = 100000;
// Line rates count in steps of 10 b/s, so 1031250000 stands for 10.3125 Gb/s.
constexpr uint32_t kRate10G3125 = 1031250000;

class UnitLinkSetup : public ::testing::Test
{
protected:
    explicit UnitLinkSetup(const SimScenario& scenario = SimScenario::Default())
        : rig(scenario), unit(rig.regs, rig.drp, UnitCfgOf(scenario, 0), kClockRefKHz)
    {
        unit.Initialise();
        for (uint8_t lane = 0; lane < unit.GetQuad(0).ChannelCount(); ++lane)
            channels.push_back(&unit.GetQuad(0).GetChannel(lane));
        rig.probe.ClearLog();
        rig.ClearDrpLog();
    }
    void Knob(const std::function<void(SimXcvr&)>& f) { rig.probe.WithXcvr(f); }
    bool AllConfigured() const
    {
        for (const XcvrChannel* ch : channels)
            if (!ch->IsConfigured())
                return false;
        return true;
    }
    bool AnyConfigured() const
    {
        for (const XcvrChannel* ch : channels)
            if (ch->IsConfigured())
                return true;
        return false;
    }
    std::size_t CommonWrites()
    {
        // A DRP access with a third selector of 0 goes to the quad's COMMON block; channel
        // accesses carry the lane number plus one.
        std::size_t n = 0;
        for (const auto& a : rig.DrpLog())
            n += a.write && a.sel2 == 0;
        return n;
    }

    // The rig must stay declared before the unit, which is constructed on its register window and
    // DRP port; the channel pointers in turn point into the unit's quad.
    XcvrRig rig;
    Unit unit;
    std::vector<XcvrChannel*> channels;
};

SimScenario TwoClocks()
{
    SimScenario s = SimScenario::Default();
    s.units[0].quads[0].refClks = {SimRefClk{0, 500000000, 0}, SimRefClk{1, 1562500000, 0}};
    return s;
}

class UnitLinkSetupTwoClocks : public UnitLinkSetup
{
protected:
    UnitLinkSetupTwoClocks() : UnitLinkSetup(TwoClocks()) {}
};

} // namespace

TEST_F(UnitLinkSetup, FourChannelsAtTenGigabit)
{
    const auto result = unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), channels);
    EXPECT_EQ(result.MsgCount(), 0u);
    EXPECT_TRUE(AllConfigured());
    EXPECT_TRUE(unit.GetQuad(0).GetQpll().IsConfigured());
    // DRP access on for the quad, off at the end.
    const auto control = rig.UnitWrites(0x1E);
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.front().mask, 0x0010);
    EXPECT_EQ(control.front().value & 0x0010, 0x0010);
    EXPECT_EQ(control.back().mask, 0x0010);
    EXPECT_EQ(control.back().value & 0x0010, 0);
    // The dividers went to the COMMON block of (unit 0, quad 0).
    EXPECT_EQ(CommonWrites(), 3u);
    Knob([](SimXcvr& x) {
        EXPECT_EQ(x.DrpValue(0, 0, 0, 0x0014), 64);
        EXPECT_EQ(x.DrpValue(0, 0, 0, 0x0018), 0x0800);
    });

    // A second link on the running QPLL programs only its channels.
    rig.ClearDrpLog();
    EXPECT_EQ(unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), {channels[1]}).MsgCount(), 0u);
    EXPECT_EQ(CommonWrites(), 0u);
}

TEST_F(UnitLinkSetup, QpllThatNeverLocksLeavesTheChannelsUnconfigured)
{
    Knob([](SimXcvr& x) { x.SetQpllLockPolls(0, 0, 0, 0); });
    const auto result = unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), channels);
    EXPECT_EQ(MsgCodes(result), (std::vector<uint32_t>{0xF0030004}));
    EXPECT_FALSE(AnyConfigured());
    EXPECT_FALSE(unit.GetQuad(0).GetQpll().IsConfigured());
    // DRP access is switched off on the failure path as well.
    EXPECT_EQ(rig.UnitWrites(0x1E).back().value & 0x0010, 0);
}

TEST_F(UnitLinkSetup, TxUserClockOutOfToleranceUndoesTheSetup)
{
    // Channel 2 measures a TX rate of 1000000000 where 1031250000 was asked for, about 3 % low.
    // This one channel is enough to take the configuration away from the other three and the QPLL
    // too.
    Knob([](SimXcvr& x) { x.SetLineRates(0, 2, kRate10G3125, 1000000000); });
    const auto result = unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), channels);
    EXPECT_EQ(MsgCodes(result), (std::vector<uint32_t>{0xF005000B, 0xF0060002}));
    EXPECT_EQ(result.Msg(0).text, "TxChannel_2");
    EXPECT_FALSE(AnyConfigured());
    EXPECT_FALSE(unit.GetQuad(0).GetQpll().IsConfigured());
}

TEST_F(UnitLinkSetup, DifferentTxAndRxRatesAndWidths)
{
    // The simulated clocks have to follow the requested rates, RX first and then TX, or the
    // tolerance check would undo the setup.
    Knob([](SimXcvr& x) {
        for (uint8_t code = 0; code < 4; ++code)
            x.SetLineRates(0, code, kRate10G3125, 515625000);
    });
    const auto result = unit.SetupLinkChannels(LinkRates(kRate10G3125, 515625000), channels);
    EXPECT_EQ(result.MsgCount(), 0u);
    EXPECT_TRUE(AllConfigured());
    // TX 5.15625 Gb/s: 32-bit user width, its own clock; RX 64-bit.
    EXPECT_EQ(channels[3]->GetTxUserWidth(), 32);
    EXPECT_EQ(channels[3]->GetRxUserWidth(), 64);
    EXPECT_EQ(channels[3]->CheckRxUsrClk().MsgCount(), 0u);
}

TEST_F(UnitLinkSetupTwoClocks, ClockThatCannotMakeTheRateIsNoFailure)
{
    const auto result = unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), channels);
    EXPECT_EQ(result.MsgCount(), 0u);
    EXPECT_TRUE(AllConfigured());
    uint16_t control = 0;
    Knob([&](SimXcvr& x) { control = x.QuadReg(0, 0, 0x1E); });
    // The clock with selector 0 is tried without leaving a message behind, although it can't
    // produce the rate.
    EXPECT_EQ(control & 0x000A, 0x0008); // QPLL0 on the clock with selector 1
}

TEST_F(UnitLinkSetup, QuadRateAgainstTheRunningQpll)
{
    RateMatch m;
    // Before any setup the check only searches for a solution; it doesn't program the QPLL.
    auto fresh = unit.CheckQuadRate(0, LinkRates(kRate10G3125, 515625000), m);
    EXPECT_TRUE(fresh.getValue());
    EXPECT_TRUE(m.RxExact() && m.TxExact());
    EXPECT_FALSE(unit.GetQuad(0).GetQpll().IsConfigured());

    auto impossible = unit.CheckQuadRate(0, LinkRates(1000000000, kRate10G3125), m);
    EXPECT_FALSE(impossible.getValue());
    EXPECT_EQ(MsgCodes(impossible), (std::vector<uint32_t>{0xF0030002, 0xF0020000}));
    // The exact flags from the previous call are gone, so a match object can be reused between
    // checks.
    EXPECT_FALSE(m.RxExact() || m.TxExact());

    ASSERT_EQ(unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), channels).MsgCount(), 0u);
    struct Case
    {
        uint32_t tx;
        bool value, txExact, txInTolerance;
    };
    // With the QPLL running, half its rate is an exact match. The offsets are about +15, +25 and
    // -20 ppm of 10.3125 Gb/s (1031250000 * 15 / 1000000 = 15469), so the accepted tolerance ends
    // somewhere from 20 to 25 ppm. A rate outside it gives a false value without any message, and
    // an exact match doesn't also set the tolerance flag.
    for (const Case& c :
         {Case{515625000, true, true, false}, Case{kRate10G3125 + 15469, true, false, true},
          Case{kRate10G3125 + 25781, false, false, false}, Case{kRate10G3125 - 20625, true, false, true}}) {
        auto r = unit.CheckQuadRate(0, LinkRates(kRate10G3125, c.tx), m);
        EXPECT_EQ(r.getValue(), c.value) << c.tx;
        EXPECT_EQ(r.MsgCount(), 0u);
        EXPECT_TRUE(m.RxExact());
        EXPECT_EQ(m.TxExact(), c.txExact) << c.tx;
        EXPECT_EQ(m.TxInTolerance(), c.txInTolerance) << c.tx;
    }
}

TEST_F(UnitLinkSetup, IdleQpllsAreReleased)
{
    ASSERT_EQ(unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), channels).MsgCount(), 0u);
    // Setup alone doesn't mark channels as in use. One channel in use is enough to hold the QPLL,
    // and giving it back lets the next pass release it.
    channels[1]->SetInUse(true, nullptr);
    unit.ReleaseIdleQplls();
    EXPECT_TRUE(unit.GetQuad(0).GetQpll().IsConfigured());
    channels[1]->Release();
    unit.ReleaseIdleQplls();
    EXPECT_FALSE(unit.GetQuad(0).GetQpll().IsConfigured());
}
