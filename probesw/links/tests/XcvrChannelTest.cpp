/*
 * Drives single transceiver channels, and groups of them, against the simulated probe:
 * rate-dependent register fields, the synchronisation monitor, user clock checks, receiver reset,
 * error counting and cable events. The fixture owns one quad and repeats the unit's setup order by
 * hand, because channels depend on a QPLL that is already programmed. Tests then turn simulator
 * knobs, call a channel method and compare message codes and texts with the registers read
 * straight from the simulator. For synchronisation the order is setup, cable plugged, monitor
 * started, then repeated steps until the channel is stable, gives up or asks for a restart.
 */
#include "kcom/DrpConfig.h"
#include "kcom/IbertPayloads.h"
#include "probesw/core/EventQueue.h"
#include "probesw/links/LinkConfig.h"
#include "probesw/links/PrbsCtl.h"
#include "probesw/links/Quad.h"
#include "probesw/links/XcvrChannelGroup.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kClockRefKHz = 100000; // platform clock 2 of the scenarios
constexpr uint32_t kRate10G3125 = 1031250000;

bool HasText(const VelResStd& r, const std::string& part)
{
    for (uint32_t i = 0; i < r.MsgCount(); ++i)
        if (r.Msg(i).text.find(part) != std::string::npos)
            return true;
    return false;
}

// One quad of unit 0 set up for a link the way the unit does it: QPLL
// search and programming, then the channels.
class XcvrTest : public ::testing::Test
{
protected:
    // The rig comes first in the member list because the quad is built on its register window and
    // DRP port.
    explicit XcvrTest(const SimScenario& scenario = SimScenario::Default())
        : rig(scenario), quad(rig.regs, rig.drp, QuadCfgOf(scenario.units[0].quads[0]), kClockRefKHz)
    {
        quad.SetUnitIndex(0);
    }

    // Returns the messages of the QPLL search and programming. The lane list must not be empty,
    // since its first entry selects the channel through which the quad is reached.
    VelResStd Setup(const LinkConfig& cfg, const std::vector<uint8_t>& lanes = {0, 1, 2, 3})
    {
        VelResStd result;
        rig.regs.SelectArea(RegBlock::kUnitArea, 0);
        quad.GetChannel(lanes[0]).Select();
        // The DRP is opened before the search and closed again on every path, also when the QPLL
        // fails.
        quad.SetDrpAccess(true);
        uint8_t refClk = 0;
        result.Append(quad.FindQpllParams(cfg.rxRate, cfg.txRate, refClk, true));
        if (!result.HasCritical()) {
            // Third selector 0 addresses the COMMON block, where the QPLL's registers live.
            rig.drp.SetSelectors(0, quad.getIndex(), 0);
            result.Append(quad.GetQpll().Configure(cfg.qpllDrpConfig));
        }
        for (uint8_t lane : lanes) {
            // The result no longer changes inside this loop, so a critical QPLL message skips all
            // lanes and otherwise all of them are configured.
            if (result.HasCritical())
                break;
            quad.GetChannel(lane).Configure(cfg);
        }
        quad.SetDrpAccess(false);
        return result;
    }
    uint16_t Reg(uint8_t code, uint8_t reg)
    {
        uint16_t v = 0;
        // Asks the simulator directly instead of going through the register window, so the check
        // neither needs nor changes the channel selection.
        rig.probe.WithXcvr([&](SimXcvr& x) { v = x.ChannelReg(0, code, reg); });
        return v;
    }
    void Knob(const std::function<void(SimXcvr&)>& f) { rig.probe.WithXcvr(f); }
    // Monitor steps until the channel leaves the states before 6 (or gives up).
    VelResVStd<bool> StepUntilStable(XcvrChannel& ch)
    {
        // The value is that of the last step taken, where true means the monitor asks for a
        // restart; the messages of all steps add up. A channel that is already stable or inactive
        // gets no step and returns false with no messages. The cap of 20 steps keeps a monitor
        // that never settles from hanging the test.
        VelResVStd<bool> all(false);
        for (int i = 0; i < 20 && ch.IsSyncActive() && !ch.IsAlignedStable() && !all.getValue(); ++i) {
            auto step = ch.SyncMonitorStep();
            all.setValue(step.getValue());
            all.Append(step);
        }
        return all;
    }

    XcvrRig rig;
    Quad quad;
};

} // namespace

TEST(XcvrChannelStatic, SwingCodesAndWidths)
{
    // Values between two codes round up: 390 mV is the last one for code 0 and 391 mV already
    // gives 1. From 1031 mV the highest code 31 applies, and a negative value ends there too.
    for (auto [mV, code] : {std::pair<int32_t, int>{950, 24},
                            {951, 25},
                            {1030, 30},
                            {1031, 31},
                            {0, 0},
                            {390, 0},
                            {391, 1},
                            {1020, 29},
                            {-1, 31}}) {
        EXPECT_EQ(XcvrChannel::TxSwingCode(mV), code) << mV;
    }
    // Both limits are inclusive. 660000000 still uses 32 bits and one step more switches both
    // widths to 64; 1637500000 keeps the 64-bit user side, which is 128 bits at 2000000000 while
    // the internal width stays at 64.
    for (auto [rate, internal, user] : {std::tuple<uint32_t, int, int>{660000000, 32, 32},
                                        {660000001, 64, 64},
                                        {1637500000, 64, 64},
                                        {2000000000, 64, 128}}) {
        uint8_t i = 0, u = 0;
        XcvrChannel::DataWidths(rate, i, u);
        EXPECT_EQ(i, internal) << rate;
        EXPECT_EQ(u, user) << rate;
    }
}

TEST_F(XcvrTest, ConfigureWritesTheRateDependentFields)
{
    struct Case
    {
        uint32_t rate;
        uint8_t equalisation;
        uint16_t rx;     // 0x20 under 0x0E08
        uint16_t timing; // 0x23
        uint16_t tx;     // 0x24 bit 13
    };
    // The timing word is 925000000 divided by the rate in whole Mb/s, rounded up to units of 32.
    // For 10.3125 Gb/s the rate is cut to 10312, so 925000000 / 10312 = 89701 and (89701 + 31) >>
    // 5 = 2804; keeping the half would give 2803. In the receive word, equalisation 1 adds 0x0800
    // to the 0x0200 of a 64-bit user width.
    for (const Case& c : {Case{kRate10G3125, 0, 0x0200, 2804, 0}, Case{1000000000, 1, 0x0A00, 2891, 0},
                          Case{2000000000, 0, 0x0408, (925000000 / 20000 + 31) >> 5, 0x2000},
                          Case{660000000, 0, 0x0000, (925000000 / 6600 + 31) >> 5, 0}}) {
        XcvrChannel& ch = quad.GetChannel(1);
        rig.ClearDrpLog();
        LinkConfig cfg = LinkRates(c.rate, c.rate);
        cfg.equalisation = c.equalisation;
        ch.Configure(cfg);
        EXPECT_EQ(Reg(1, 0x20) & 0x0E08, c.rx) << c.rate;
        EXPECT_EQ(Reg(1, 0x23), c.timing) << c.rate;
        EXPECT_EQ(Reg(1, 0x24) & 0x2000, c.tx) << c.rate;
        // 24 is the code that TxSwingCode gives for 950 mV.
        EXPECT_EQ((Reg(1, 0x24) >> 5) & 0x1F, 24);
        EXPECT_EQ(Reg(1, 0x20) & 0x0004, 0); // resets released
        EXPECT_EQ(Reg(1, 0x24) & 0x8000, 0);
        EXPECT_TRUE(ch.IsConfigured());
        const auto log = rig.DrpLog();
        ASSERT_EQ(log.size(), 2u); // the DRP reset pulse only
        EXPECT_EQ(log[0].address, 0x003C);
        // The pulse clears bit 0x0100 and sets it again within one batch: the first access opens
        // the batch and the second closes it.
        EXPECT_EQ(log[0].value & log[0].mask, 0);
        EXPECT_TRUE(log[0].first && !log[0].last);
        EXPECT_EQ(log[1].value & log[1].mask, 0x0100);
        EXPECT_TRUE(!log[1].first && log[1].last);
        // Lane 1 answers to selector 2, because 0 is taken by the COMMON block.
        EXPECT_EQ(log[1].sel2, 2);
    }
    uint16_t quadControl = 0;
    Knob([&](SimXcvr& x) { quadControl = x.QuadReg(0, 0, 0x1E); });
    EXPECT_EQ(quadControl & 0xC000, 0xC000);

    // A channel register list goes in one batch, followed by one read.
    DrpConfig list;
    list.setCount(2);
    // Three words per register, starting with its address: the count of 2 covers 0x0063 and
    // 0x0066.
    list.setWords({0x0063, 0x0001, 0x0007, 0x0066, 0x0002, 0x0003});
    LinkConfig cfg = LinkRates(kRate10G3125, kRate10G3125);
    // The configuration only points to the list, which therefore has to live until Configure
    // returns.
    cfg.channelDrpConfig = &list;
    rig.ClearDrpLog();
    quad.GetChannel(2).Configure(cfg);
    const auto log = rig.DrpLog();
    // Two accesses of the reset pulse, two from the list and the closing read.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_TRUE(log[2].first && !log[2].last);
    EXPECT_TRUE(!log[3].first && log[3].last);
    EXPECT_FALSE(log[4].write);
    EXPECT_EQ(log[4].address, 0x0085);
    Knob([](SimXcvr& x) { EXPECT_EQ(x.DrpValue(0, 0, 3, 0x0066), 0x0002); });
}

TEST_F(XcvrTest, SyncMonitorReachesAlignedStableWithFullDuplexOnTheAccessLane)
{
    ASSERT_EQ(Setup(LinkRates(kRate10G3125, kRate10G3125)).MsgCount(), 0u);
    for (uint8_t lane = 0; lane < 4; ++lane) {
        XcvrChannel& ch = quad.GetChannel(lane);
        ch.SetCablePlugged(true);
        auto start = ch.StartSyncMonitor(false, true);
        ASSERT_EQ(start.MsgCount(), 1u);
        EXPECT_EQ(start.Msg(0).code, 0xF0000001u);
        EXPECT_EQ(start.Msg(0).text,
                  "<XCVR>:: Channel(" + std::to_string(lane) + "): Starting channel synchronization.");
        auto steps = StepUntilStable(ch);
        EXPECT_FALSE(steps.getValue());
        for (uint32_t code : MsgCodes(steps))
            EXPECT_EQ(code, 0u); // only the channel's own texts on the way
        EXPECT_TRUE(ch.IsAlignedStable()) << int(lane);
        // All four lanes align, but only lane 0 reports full duplex.
        EXPECT_EQ(ch.IsFullDuplex(), lane == 0);
        EXPECT_EQ(ch.GetMappingIndex(), lane);
        EXPECT_TRUE(HasText(steps, "Aligned and stable. Waiting for synchronisation completion."));
        // The same status again adds nothing; "Aligned and stable" only once.
        EXPECT_EQ(ch.SyncMonitorStep().MsgCount(), 0u);
    }

    XcvrChannel& ch = quad.GetChannel(0);
    // A stable channel keeps its monitor running until it is told to stop; the next step then ends
    // it and delivers the final report.
    ch.StopSync();
    auto done = ch.SyncMonitorStep();
    EXPECT_FALSE(ch.IsSyncActive());
    ASSERT_EQ(done.MsgCount(), 3u);
    EXPECT_EQ(done.Msg(0).text, "<XCVR>:: Channel(0): Aligned. Synchronisation completed.");
    EXPECT_EQ(done.Msg(1).text, "<XCVR>:: Channel(0): Transceiver channel physical status\n"
                                "\tTX channel initialized.\n\tRX channel initialized.\n"
                                "\tRX channel aligned (upstream).\n\tRX channel stable (upstream).\n"
                                "\tRX channel mapping index = 0\n\tRX channel fullduplex.\n"
                                "\tTX channel aligned (downstream).\n");
    EXPECT_EQ(done.Msg(2).text,
              "<XCVR>:: Channel(0): Received UUID from IP = 0x0011_2233_4455_6677_8899_aabb_ccdd_eeff");
    // These texts announce success and still have critical severity, so severity alone doesn't
    // tell whether synchronisation failed.
    for (uint32_t i = 0; i < done.MsgCount(); ++i)
        EXPECT_EQ(done.Msg(i).severity, StatusSeverity::Critical);
}

TEST_F(XcvrTest, StateMachineKnobsGiveTheirCodes)
{
    struct Case
    {
        SimXcvr::Hold hold;
        uint32_t code;
        bool restart;     // the step's value
        bool stillActive; // the monitor keeps running
    };
    // A hold in state 1 or 5 asks the caller for a restart and leaves the monitor running; one in
    // state 4 or 7 ends it without asking.
    for (const Case& c :
         {Case{{1, true}, 0xF0050005, true, true}, Case{{4, true}, 0xF0050000, false, false},
          Case{{5, true}, 0xF0050006, true, true}, Case{{7, true}, 0xF0050007, false, false}}) {
        SCOPED_TRACE(int(c.hold.state));
        XcvrChannel& ch = quad.GetChannel(0);
        // The cases share one channel, so what the previous one left in its sync state has to go
        // first.
        ch.ResetSyncState();
        ASSERT_FALSE(Setup(LinkRates(kRate10G3125, kRate10G3125), {0}).HasCritical());
        ch.SetCablePlugged(true);
        Knob([&](SimXcvr& x) { x.HoldSyncState(0, 0, c.hold); });
        ch.StartSyncMonitor(false, true);
        auto steps = StepUntilStable(ch);
        // State 7 comes into play only after StopSync, so the channel must first become stable.
        // The assignment replaces the earlier messages, and the code has to come from this one
        // step.
        if (c.hold.state == 7) {
            ASSERT_TRUE(ch.IsAlignedStable() && ch.IsFullDuplex());
            ch.StopSync();
            steps = ch.SyncMonitorStep();
            EXPECT_FALSE(ch.IsAlignedStable());
        }
        const auto codes = MsgCodes(steps);
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.code), codes.end());
        EXPECT_EQ(steps.getValue(), c.restart);
        EXPECT_EQ(ch.IsSyncActive(), c.stillActive);
        // Lifts the hold, or the next case would be stuck in this state as well.
        Knob([&](SimXcvr& x) { x.HoldSyncState(0, 0, std::nullopt); });
    }
}

TEST_F(XcvrTest, RepeatedStartsLogTheirProgressSparingly)
{
    ASSERT_FALSE(Setup(LinkRates(kRate10G3125, kRate10G3125), {1}).HasCritical());
    XcvrChannel& ch = quad.GetChannel(1);
    ch.SetCablePlugged(true);
    Knob([](SimXcvr& x) { x.HoldSyncState(0, 1, SimXcvr::Hold{4, true}); });
    std::vector<std::string> log; // per start: S (starting), P (suspended), - (nothing)
    std::vector<bool> timeoutReported;
    for (int start = 0; start < 24; ++start) {
        // Only the first start passes true; the 23 that follow count as repeats.
        auto r = ch.StartSyncMonitor(false, start == 0);
        log.push_back(HasText(r, "Starting") ? "S" : HasText(r, "suspended") ? "P" : "-");
        const auto steps = StepUntilStable(ch);
        const auto codes = MsgCodes(steps);
        timeoutReported.push_back(std::find(codes.begin(), codes.end(), 0xF0050000u) != codes.end());
        EXPECT_FALSE(ch.IsSyncActive()); // state 4 ends the monitor every time
    }
    std::string joined;
    for (const auto& s : log)
        joined += s;
    // The first three starts are announced, the fourth says that logging is suspended and the next
    // sixteen stay silent. Start 20, counted from 0, is announced again and start 21 suspends the
    // log once more.
    EXPECT_EQ(joined, "SSSP----------------SP--");
    // The timeout code follows the same rhythm: the third start still reports it, the suspended
    // fourth doesn't.
    EXPECT_TRUE(timeoutReported[2]);
    EXPECT_FALSE(timeoutReported[3]);
}

TEST_F(XcvrTest, UserClocksAreCheckedOnTheirOwnIndices)
{
    // Each channel has a pair of clock indices, TX first and RX right after it.
    EXPECT_EQ(quad.GetChannel(2).TxUsrClkIndex(), 6);
    EXPECT_EQ(quad.GetChannel(2).RxUsrClkIndex(), 7);

    // TX and RX at different rates and widths.
    Knob([](SimXcvr& x) {
        for (uint8_t code = 0; code < 4; ++code)
            x.SetLineRates(0, code, kRate10G3125, 515625000);
    });
    ASSERT_EQ(Setup(LinkRates(kRate10G3125, 515625000)).MsgCount(), 0u);
    XcvrChannel& ch = quad.GetChannel(2);
    EXPECT_EQ(ch.GetRxUserWidth(), 64);
    EXPECT_EQ(ch.GetTxUserWidth(), 32);
    EXPECT_EQ(ch.CheckTxUsrClk().MsgCount(), 0u);
    EXPECT_EQ(ch.CheckRxUsrClk().MsgCount(), 0u);

    // The TX clock off: 0xF005000B for TX, the channel is no longer configured.
    Knob([](SimXcvr& x) { x.SetLineRates(0, 2, kRate10G3125, 500000000); });
    auto tx = ch.CheckTxUsrClk();
    EXPECT_EQ(MsgCodes(tx), (std::vector<uint32_t>{0xF005000B, 0xF0060002}));
    EXPECT_EQ(tx.Msg(0).text, "TxChannel_2");
    // A failed TX check takes the configured state away, while the RX check further down leaves it
    // alone.
    EXPECT_FALSE(ch.IsConfigured());
    EXPECT_EQ(ch.CheckRxUsrClk().MsgCount(), 0u);
    // Restored by hand, since the failed TX check cleared it and the RX check is to be seen on a
    // configured channel.
    ch.SetConfigured(true);
    Knob([](SimXcvr& x) { x.SetLineRates(0, 2, 1000000000, 515625000); });
    auto rx = ch.CheckRxUsrClk();
    EXPECT_EQ(MsgCodes(rx), (std::vector<uint32_t>{0xF005000B, 0xF0060002}));
    EXPECT_EQ(rx.Msg(0).text, "RxChannel_2");
    EXPECT_TRUE(ch.IsConfigured());
}

TEST(XcvrChannelClocks, LaneTwoOfQuadOneMeasuresItsOwnClocks)
{
    XcvrRig rig(SimScenario::TwoUnits());
    // Built without a quad, from the channel code alone: quad 1, lane 2 gives 6. Its TX index is
    // 16 where lane 2 of quad 0 has 6, so a quad further on means ten indices and not the eight
    // that two clocks for each of four lanes would make.
    XcvrChannel ch(rig.regs, rig.drp, 1 * 4 + 2, kClockRefKHz);
    EXPECT_EQ(ch.TxUsrClkIndex(), 16);
    EXPECT_EQ(ch.RxUsrClkIndex(), 17);
    ch.SetUnitIndex(0);
    rig.probe.ClearLog();
    ch.CheckRxUsrClk();
    const auto selects = rig.UnitWrites(0xD5);
    ASSERT_FALSE(selects.empty());
    // The clock index sits above bit 9 of the select word, and the first select must already name
    // the channel's own RX clock.
    EXPECT_EQ(selects[0].value >> 10, 17);
}

TEST_F(XcvrTest, ReceiverThatNeverInitialisesReportsItsCode)
{
    ASSERT_FALSE(Setup(LinkRates(kRate10G3125, kRate10G3125), {3}).HasCritical());
    Knob([](SimXcvr& x) { x.SetRxInitNever(0, 3, true); });
    XcvrChannel& ch = quad.GetChannel(3);
    ch.Select();
    rig.probe.ClearLog();
    auto r = ch.ResetRx();
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.Msg(0).code, 0xF0050005u);
    // The wait is bounded: one status read per poll, then the code is reported.
    EXPECT_EQ(rig.UnitReads(0x30), size_t(XcvrChannel::kRxInitPolls));

    // The synchronisation of such a channel gives up in state 1.
    ch.SetCablePlugged(true);
    ch.StartSyncMonitor(false, true);
    auto steps = StepUntilStable(ch);
    EXPECT_TRUE(steps.getValue());
    EXPECT_EQ(MsgCodes(steps).front(), 0xF0050005u);

    // The failure leaves nothing behind in the channel; once the receiver can initialise, the same
    // reset succeeds.
    Knob([](SimXcvr& x) { x.SetRxInitNever(0, 3, false); });
    ch.Select();
    EXPECT_EQ(ch.ResetRx().MsgCount(), 0u);
}

TEST_F(XcvrTest, UuidWithoutValidBitAndBerResult)
{
    ASSERT_FALSE(Setup(LinkRates(kRate10G3125, kRate10G3125), {0}).HasCritical());
    XcvrChannel& ch = quad.GetChannel(0);
    uint16_t words[8] = {};
    // No synchronisation has run, so the valid bit is missing and the read answers with a message
    // that names the channel.
    auto r = ch.ReadIpUuid(words);
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.Msg(0).code, 0xF0050008u);
    EXPECT_EQ(r.Msg(0).text, "Channel(0)");

    // The count is wider than 16 bits on purpose: a result taken from a single 16-bit register
    // would lose the leading 1.
    Knob([](SimXcvr& x) { x.SetBerErrors(0, 0, {0x12345}); });
    ch.Select();
    ch.SetEnable(true);
    ch.StartSync(200, false);
    EXPECT_EQ(Reg(0, 0x21), 0x0800 | 200);
    uint32_t count = 0;
    bool done = false;
    // ReadBerErrors returns false while the measurement is still running, so the count is valid
    // only after it has returned true.
    for (int i = 0; i < 5 && !done; ++i)
        done = ch.ReadBerErrors(count);
    EXPECT_TRUE(done);
    EXPECT_EQ(count, 0x12345u);
}

TEST_F(XcvrTest, CableReportsReachTheLinkOnlyWhileLent)
{
    XcvrChannel& ch = quad.GetChannel(1);
    EventQueue events;
    // Nobody has borrowed the channel yet, so this plug and unplug change its state without an
    // event.
    ch.SetCablePlugged(true);
    ch.SetCablePlugged(false);
    EXPECT_FALSE(ch.IsCablePlugged());
    ch.SetInUse(true, &events);
    ch.SetSyncActive(true);
    ch.SetCablePlugged(true);
    ch.SetCablePlugged(false);
    // Pulling the cable also ends a running synchronisation.
    EXPECT_FALSE(ch.IsSyncActive());
    ASSERT_EQ(events.Size(), 2u);
    EXPECT_EQ(events.At(0).kind, 1);
    // The sum checks three fields at once. The index is 0 although the channel is lane 1, so it
    // isn't the lane number.
    EXPECT_EQ(events.At(0).index + events.At(0).unit + events.At(0).extra, 0);
    ch.Release();
    EXPECT_FALSE(ch.IsInUse());
    EXPECT_EQ(ch.GetGroupPos(), 255);
    // After Release the queue is no longer used, and its size stays at 2.
    ch.SetCablePlugged(true);
    EXPECT_EQ(events.Size(), 2u);
}

TEST_F(XcvrTest, IbertResetsTheReceiverOnlyWhenTheEqualiserChanges)
{
    ASSERT_FALSE(Setup(LinkRates(kRate10G3125, kRate10G3125), {2}).HasCritical());
    XcvrChannel& ch = quad.GetChannel(2);
    IbertConfig s;
    s.setPrbsType(3);
    s.setTxDiffCtrl(800);
    s.setDfeEnable(true); // DFE already on after Configure with equalisation 0
    // Setup has already logged reset pulses, which would hide whether ConfigureIbert adds one.
    rig.ClearDrpLog();
    EXPECT_EQ(ch.ConfigureIbert(s).MsgCount(), 0u);
    EXPECT_TRUE(rig.DrpLog().empty()); // no RX reset
    // 800 mV becomes swing code 17 in bits 5 to 9.
    EXPECT_EQ((Reg(2, 0x24) >> 5) & 0x1F, 17);
    s.setDfeEnable(false);
    EXPECT_EQ(ch.ConfigureIbert(s).MsgCount(), 0u);
    EXPECT_EQ(rig.DrpLog().size(), 2u); // the RX reset's DRP pulse
    // Bit 0x0800 is set when the DFE is off, the same bit that equalisation 1 sets in Configure.
    EXPECT_EQ(Reg(2, 0x20) & 0x0800, 0x0800);

    auto stats = ch.GetIbertStats();
    EXPECT_EQ(stats->getChId(), 2);
    EXPECT_TRUE(stats->getLocked());
    EXPECT_EQ(stats->getBits(), 64000);
    EXPECT_EQ(stats->getBitErrorRate(), 0);
    ch.StopIbert();
    EXPECT_EQ(ch.Prbs().Bits(), 0u);
    // Stopping clears the pattern selection in the low four bits as well as the counters.
    EXPECT_EQ(Reg(2, 0x24) & 0xF, 0);
}

TEST_F(XcvrTest, ChannelGroupPlugsAndRemovals)
{
    XcvrChannelGroup group;
    group.SetName("QSFP0");
    for (uint8_t lane = 0; lane < 4; ++lane) {
        group.AddChannel(&quad.GetChannel(lane));
        quad.GetChannel(lane).SetCablePlugged(lane != 1 && lane != 3);
    }
    auto plugged = group.CheckPlugged();
    EXPECT_FALSE(plugged.getValue());
    ASSERT_EQ(plugged.MsgCount(), 1u);
    EXPECT_EQ(plugged.Msg(0).code, 0xF0010020u);
    // The text lists the codes of all unplugged channels, each followed by a space.
    EXPECT_EQ(plugged.Msg(0).text, "Group[QSFP0].Channels = 1 3 ");

    XcvrChannelGroup three;
    for (uint8_t lane = 0; lane < 3; ++lane)
        three.AddChannel(&quad.GetChannel(lane));
    EXPECT_EQ(three.RemoveChannel(1).MsgCount(), 0u);
    ASSERT_EQ(three.Size(), 2u);
    EXPECT_EQ(three.At(0)->GetCode(), 0);
    EXPECT_EQ(three.At(1)->GetCode(), 2);
    // Removal closes the gap in the list but doesn't renumber: channel 2 moves to index 1 and
    // keeps group position 2.
    EXPECT_EQ(three.At(1)->GetGroupPos(), 2);
    // An unknown channel is answered with a message, and the group keeps its two members.
    auto missing = three.RemoveChannel(9);
    ASSERT_EQ(missing.MsgCount(), 1u);
    EXPECT_EQ(missing.Msg(0).code, 0xF01B0000u);
    EXPECT_EQ(missing.Msg(0).text, "ChId=9");
    three.Clear();
    EXPECT_EQ(three.Size(), 0u);
    EXPECT_TRUE(three.GetName().empty());
}
