/*
 * Runs the eye scan of a transceiver channel against the simulated transceiver and checks its
 * grid, error ratio, register traffic and column order. A scan is used in a fixed order: Setup
 * prepares the receiver and measures the centre, ProgramPoint starts a column, and Poll is
 * repeated until the column is finished. ClearRecords and another ProgramPoint begin the next
 * column. Destroying the scan turns PRBS counting back on. The fixture sets up the link's channels
 * first, since the scan takes its width and equaliser mode from that setup.
 */
#include "probesw/links/ChannelEyeScan.h"
#include "probesw/core/Unit.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr uint32_t kClockRefKHz = 100000;
// In units of 10 b/s, because 10312500000 b/s would not fit into 32 bits.
constexpr uint32_t kRate10G3125 = 1031250000;

// Unit 0's four channels set up at 10.3125 Gb/s, as a link's are.
class ChannelEyeScanTest : public ::testing::Test
{
protected:
    ChannelEyeScanTest() : unit(rig.regs, rig.drp, UnitCfgOf(SimScenario::Default(), 0), kClockRefKHz)
    {
        unit.Initialise();
        std::vector<XcvrChannel*> channels;
        for (uint8_t lane = 0; lane < 4; ++lane)
            channels.push_back(&unit.GetQuad(0).GetChannel(lane));
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_FALSE(unit.SetupLinkChannels(LinkRates(kRate10G3125, kRate10G3125), channels).HasCritical());
        // Drops the link setup's traffic, so that the log a test reads holds the scan's own
        // accesses.
        rig.ClearDrpLog();
    }
    XcvrChannel& Channel(uint8_t lane) { return unit.GetQuad(0).GetChannel(lane); }
    void Knob(const std::function<void(SimXcvr&)>& f) { rig.probe.WithXcvr(f); }
    // Returned by pointer so that a test can end the scan with reset() and look at what its
    // destructor restores.
    std::unique_ptr<ChannelEyeScan> Scan(uint8_t lane, int32_t type = 0)
    {
        return std::make_unique<ChannelEyeScan>(rig.regs, rig.drp, Channel(lane), type);
    }
    // Polls until the column is finished (each poll is one main-loop cycle).
    int RunColumn(ChannelEyeScan& scan)
    {
        // Gives up with -1 after 999 polls, so a stuck scan fails the test instead of hanging it.
        for (int polls = 1; polls < 1000; ++polls)
            if (scan.Poll())
                return polls;
        return -1;
    }

    // Declared before unit, which is constructed from the rig's register windows and must be
    // destroyed before them.
    XcvrRig rig;
    Unit unit;
};

} // namespace

TEST(ChannelEyeScanGrid, StepsAndSizesFollowTheScanType)
{
    struct Case
    {
        int32_t type;
        uint8_t step, xSteps, ySteps;
    };
    XcvrRig rig;
    XcvrChannel channel(rig.regs, rig.drp, 1, kClockRefKHz);
    channel.SetUnitIndex(0);
    // Type 1 steps by 2: x from -32 to 32 gives 64 / 2 + 1 = 33 columns and y from -126 to 126
    // gives 127 points. The other types step by 8, for 9 columns and 31 points from -120 to 120.
    for (const Case& c : {Case{1, 2, 33, 127}, Case{0, 8, 9, 31}, Case{7, 8, 9, 31}, Case{-1, 8, 9, 31}}) {
        ChannelEyeScan scan(rig.regs, rig.drp, channel, c.type);
        EXPECT_EQ(scan.Step(), c.step) << c.type;
        EXPECT_EQ(scan.XSteps(), c.xSteps) << c.type;
        EXPECT_EQ(scan.YSteps(), c.ySteps) << c.type;
        EXPECT_EQ(scan.Records().size(), c.ySteps) << c.type;
        EXPECT_EQ(scan.X(), 0);
        EXPECT_EQ(scan.Y(), c.type == 1 ? -126 : -120);
    }
}

TEST(ChannelEyeScanGrid, ValueIsTheErrorRatioAndDefinedWithoutSamples)
{
    // The ratio is scaled by 2^48 and divided by samples * 2 * width: 2^48 / (65535 * 2 * 64) is
    // 33554944. Without samples the result is 2^48, a ratio of one, instead of a division by zero.
    EXPECT_EQ(ChannelEyeScan::Value(1, 65535, 0, 64), 33554944u);
    EXPECT_EQ(ChannelEyeScan::Value(0, 65535, 0, 32), 0u);
    EXPECT_EQ(ChannelEyeScan::Value(65535, 65535, 0, 32), (uint64_t(1) << 48) / 64);
    EXPECT_EQ(ChannelEyeScan::Value(3, 0, 0, 64), uint64_t(1) << 48);
    EXPECT_EQ(ChannelEyeScan::Value(0, 0, 0, 32), uint64_t(1) << 48);
}

TEST_F(ChannelEyeScanTest, SetupKeepsEveryDrpWriteAndFindsWidthAndEqualiser)
{
    auto scan = Scan(2);
    const VelResStd setup = scan->Setup();
    EXPECT_EQ(setup.MsgCount(), 0u);
    EXPECT_EQ(scan->Width(), 64);
    EXPECT_EQ(scan->Passes(), 1); // DFE: the link's equalisation mode left it on
    std::size_t dropped = 0;
    Knob([&](SimXcvr& x) { dropped = x.DroppedDrpWrites(); });
    EXPECT_EQ(dropped, 0u);
    // No read sits inside a batch: every write before a read closed its batch.
    bool open = false;
    // The first flag is tested before the last flag, so a batch of a single write opens and closes
    // in the same step.
    for (const auto& a : rig.DrpLog()) {
        if (a.write) {
            if (a.first)
                open = true;
            if (a.last)
                open = false;
        } else {
            EXPECT_FALSE(open) << "read of 0x" << std::hex << a.address << " inside a batch";
        }
        EXPECT_EQ(a.sel2, 3); // lane 2's port
    }
    // The DRP port is the lane plus one, so 3 means lane 2 here, while Measurements and ChannelReg
    // take the lane itself.
    Knob([](SimXcvr& x) {
        EXPECT_EQ(x.DrpValue(0, 0, 3, 0x004A), 0);      // 64-bit receiver
        EXPECT_EQ(x.DrpValue(0, 0, 3, 0x0049), 0xFFFF); // written after the width read
        EXPECT_EQ(x.DrpValue(0, 0, 3, 0x00F5), 0xFFFF);
        EXPECT_EQ(x.DrpValue(0, 0, 3, 0x004F), 0x8000); // above 10 Gb/s
        EXPECT_EQ(x.DrpValue(0, 0, 3, 0x003C) & 0x0300, 0x0300);
        EXPECT_EQ(x.EyeScan().Measurements(0, 0, 2), 1u); // the centre check
    });
    // PRBS counting is off while the scan lives, on again after it.
    uint16_t counting = 0;
    Knob([&](SimXcvr& x) { counting = x.ChannelReg(0, 2, 0x36); });
    EXPECT_EQ(counting & 0x4, 0);
    scan.reset();
    Knob([&](SimXcvr& x) {
        EXPECT_EQ(x.ChannelReg(0, 2, 0x36) & 0x4, 0x4);
        EXPECT_EQ(x.DrpValue(0, 0, 3, 0x003C) & 0x0100, 0);
    });
}

TEST_F(ChannelEyeScanTest, CentreErrorsResetTheReceiverAndWaitsEnd)
{
    Knob([](SimXcvr& x) { x.EyeScan().Settings().centreErrors = 2; });
    // The link setup may have reset receivers too, and those writes must not be counted.
    rig.probe.ClearLog();
    auto scan = Scan(0);
    EXPECT_FALSE(scan->Setup().HasCritical());
    std::size_t resets = 0;
    // A masked write changes only the bits in its mask, so a reset counts only with bit 2 in both
    // mask and value. Two bad centres cause two resets, and the third measurement passes.
    for (const auto& w : rig.UnitWrites(0x20))
        resets += (w.mask & 0x0004) && (w.value & 0x0004);
    EXPECT_EQ(resets, 2u);
    Knob([](SimXcvr& x) { EXPECT_EQ(x.EyeScan().Measurements(0, 0, 0), 3u); });

    // A measurement that never ends and a receiver that never comes back are
    // reported after their bounded waits.
    Knob([](SimXcvr& x) { x.EyeScan().Settings().donePolls = 0; });
    auto never = Scan(1);
    const VelResStd notDone = never->Setup();
    ASSERT_TRUE(notDone.HasCritical());
    EXPECT_EQ(notDone.Msg(0).code, 0u);
    EXPECT_NE(notDone.Msg(0).text.find("Channel(1)"), std::string::npos);

    // Measurements still never end at this point, yet the receiver's own code is the first
    // message.
    Knob([](SimXcvr& x) { x.SetRxInitNever(0, 3, true); });
    auto dead = Scan(3);
    const VelResStd noRx = dead->Setup();
    ASSERT_TRUE(noRx.HasCritical());
    EXPECT_EQ(noRx.Msg(0).code, 0xF0050005u);
}

TEST_F(ChannelEyeScanTest, ColumnsComeInOrderAndDfePassesAdd)
{
    auto scan = Scan(0);
    ASSERT_FALSE(scan->Setup().HasCritical());
    scan->ProgramPoint();
    std::vector<int> columns;
    for (int c = 0; c < 9; ++c) {
        columns.push_back(scan->X());
        EXPECT_EQ(RunColumn(*scan), 62); // 31 points, two passes
        ASSERT_EQ(scan->Index(), 31);
        const auto& records = scan->Records();
        EXPECT_EQ(records.front().y, -15);
        EXPECT_EQ(records.back().y, 15);
        // Records hold grid steps rather than offsets: -120 / 8 is -15.
        EXPECT_EQ(records.front().x, columns.back() / 8);
        // Both passes measured the same counts: the sum is twice one point.
        SimEyeScan model;
        const uint64_t one = ChannelEyeScan::Value(model.ErrorsAt(columns.back(), -120), 0xFFFF, 0, 64);
        EXPECT_EQ(records.front().value, 2 * one);
        // Leaves before the records are cleared, as no column follows the last one.
        if (scan->IsComplete())
            break;
        scan->ClearRecords();
        scan->ProgramPoint();
    }
    EXPECT_EQ(columns, (std::vector<int>{0, -8, 8, -16, 16, -24, 24, -32, 32}));
    EXPECT_TRUE(scan->IsComplete());
    EXPECT_FALSE(scan->IsStopped());

    // A stop ends the measurement under way.
    auto other = Scan(1);
    ASSERT_FALSE(other->Setup().HasCritical());
    other->ProgramPoint();
    other->Poll();
    other->Poll();
    other->RequestStop();
    // The stop takes effect at once, without another poll. IsStopped then tells it from a scan
    // that ran to its end.
    EXPECT_TRUE(other->IsComplete());
    EXPECT_TRUE(other->IsStopped());
    Knob([](SimXcvr& x) { EXPECT_EQ(x.DrpValue(0, 0, 2, 0x003C) & 0xFC00, 0); });
}
