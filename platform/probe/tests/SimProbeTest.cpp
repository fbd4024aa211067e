/*
 * Checks the probe's register model apart from its flash: clock counters, flag summaries, cages,
 * DDR4 calibration, FIFO errors and the access log. Tests reach it from two sides. Through
 * rig.regs they act as host code does, with addresses relative to the area last selected; through
 * rig.probe they inject conditions and look at registers by absolute address. Unit 0 starts at
 * 0x0100 and unit 1 at 0x0500, so register 0x20 of unit 0 appears as 0x0120 in Peek and in the
 * log.
 */
#include "SimTestRig.h"

#include "probesw/core/HostMboxDrv.h"

#include <gtest/gtest.h>

namespace {

// Measures one clock the way the clock monitor does: selector into 0xD5
// bits 10-15, then 0xD5 (count bits 16-19) and 0xD4 (bits 0-15).
uint32_t Measure(RegBlock& regs, uint8_t clock)
{
    // The selector has to be written before the two reads, as it decides which clock they count.
    // The mask limits the write to the six selector bits.
    regs.Write(0xD5, static_cast<uint16_t>(clock << 10), 0xFC00);
    const uint16_t high = regs.Read(0xD5);
    const uint16_t low = regs.Read(0xD4);
    // Only the four count bits of the high half are used. Bit 4, the flag for a count beyond 20
    // bits, is dropped here and has its own test.
    return (uint32_t(high & 0xF) << 16) | low;
}

// Frequency in kHz against platform clock 2, whose nominal value is refKHz.
uint64_t Frequency(RegBlock& regs, uint8_t clock, uint32_t refKHz)
{
    // The clock is counted in the area the caller selected, the reference in the platform area, so
    // the base is saved and put back around the second measurement. The result is count * refKHz /
    // reference, for example 156250 * 100000 / 100000. That product does not fit 32 bits, hence
    // the 64-bit type. A reference that stands still gives 0 rather than a division by zero.
    const uint32_t count = Measure(regs, clock);
    regs.SaveBase();
    regs.SelectArea(RegBlock::kPlatformArea, 0);
    const uint32_t reference = Measure(regs, 2);
    regs.RestoreBase();
    return reference == 0 ? 0 : uint64_t(count) * refKHz / reference;
}

bool Within(uint64_t f, uint64_t expected, uint64_t ppm)
{
    // Whole kHz, rounded down: 100 ppm of 156250 is 15. The margin is added on both sides of the
    // comparison and not subtracted, so the unsigned values cannot wrap when f is 0.
    const uint64_t g = ppm * expected / 1000000;
    return f + g >= expected && f <= expected + g;
}

} // namespace

TEST(SimProbeClocks, CountsFollowTheScenario)
{
    SimTestRig rig(SimScenario::TwoUnits());
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    EXPECT_EQ(Measure(rig.regs, 0), 100000u);
    EXPECT_EQ(Measure(rig.regs, 1), 125000u);
    EXPECT_EQ(Measure(rig.regs, 2), 100000u);
    EXPECT_EQ(Measure(rig.regs, 9), 0u) << "no such clock";

    // Unit 1, quad position 1: refclk selectors 0 and 1 are clocks 10 and 11.
    rig.regs.SelectArea(RegBlock::kUnitArea, 1);
    EXPECT_EQ(Frequency(rig.regs, 10, 100000), 156250u);
    EXPECT_EQ(Frequency(rig.regs, 11, 100000), 125000u);
    // Frequency went to the platform area for its reference and must leave the caller in unit 1.
    EXPECT_EQ(rig.regs.getBase(), 0x0500u);
    EXPECT_EQ(rig.probe.Peek(0x05D5) >> 10, 11) << "the selector stays in the unit's own counter";
}

TEST(SimProbeClocks, StoppedAndOffsetClocks)
{
    struct Case
    {
        const char* name;
        int32_t ppm;
        bool stopClock;
        bool stopReference;
        bool inTolerance; // against 100 ppm; out of it: MonitorClockOutOfTolerance
        uint64_t frequency;
    };
    // The frequencies are whole kHz, rounded down. At -96 ppm the clock is 15 kHz low, just on the
    // edge of the tolerance. At +200 ppm it is 31.25 kHz high, which reads as 156281 and falls
    // outside.
    const Case cases[] = {
        {"nominal", 0, false, false, true, 156250},      {"+64 ppm", 64, false, false, true, 156260},
        {"-96 ppm", -96, false, false, true, 156235},    {"+200 ppm", 200, false, false, false, 156281},
        {"stopped", 0, true, false, false, 0},           // below 1 kHz: MonitorClockStopped
        {"reference stopped", 0, false, true, false, 0}, // must not be divided by
    };
    for (const auto& c : cases) {
        SimTestRig rig;
        rig.probe.SetClockPpm(SimProbe::kUnit, 0, 0, c.ppm);
        rig.probe.StopClock(SimProbe::kUnit, 0, 0, c.stopClock);
        rig.probe.StopClock(SimProbe::kPlatform, 0, 2, c.stopReference);
        rig.regs.SelectArea(RegBlock::kUnitArea, 0);
        const uint64_t f = Frequency(rig.regs, 0, 100000);
        EXPECT_EQ(f, c.frequency) << c.name;
        EXPECT_EQ(Within(f, 156250, 100), c.inTolerance) << c.name;
    }
}

TEST(SimProbeClocks, CountsBeyondTwentyBitsRaiseTheFlag)
{
    SimTestRig rig;
    // This needs 21 bits, one more than the counter has, so the top digit can only show up as the
    // flag.
    rig.probe.SetClockKHz(SimProbe::kPlatform, 0, 1, 0x123456);
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    rig.regs.Write(0xD5, 1 << 10, 0xFC00);
    EXPECT_EQ(rig.regs.Read(0xD5) & 0x1F, 0x12); // bits 16-19 of 0x123456, and the flag
}

TEST(SimProbeFlags, UnitFlagsReachThePlatformSummaryUntilAcknowledged)
{
    SimTestRig rig(SimScenario::TwoUnits());
    rig.probe.RaiseError(SimProbe::kUnit, 1, 0x8000);
    rig.probe.RaiseWarning(SimProbe::kMemory, 0, 0x0001);
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    // Bit 15 stands for the error summary in 0xEE and bit 14 for the warning summary in 0xEC. Each
    // summary has one bit per unit: the error came from unit 1 (0x0002), the warning from the
    // memory area of unit 0 (0x0001).
    EXPECT_EQ(rig.regs.Read(0xF0), 0xC000);
    EXPECT_EQ(rig.regs.Read(0xEE), 0x0002);
    EXPECT_EQ(rig.regs.Read(0xEC), 0x0001);

    // Masking the summary hides the platform bit too.
    rig.regs.Write(0xEF, 0xFFFF, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0xF0), 0x4000);
    // Unmasked again, otherwise the last check could not tell an acknowledged error from a hidden
    // one.
    rig.regs.Write(0xEF, 0, 0xFFFF);

    // The unit handler acknowledges by writing back what it saw.
    rig.regs.SelectArea(RegBlock::kUnitArea, 1);
    const uint16_t errors = rig.regs.Read(0xF0);
    EXPECT_EQ(errors, 0x8000);
    // Writing a 1 clears that flag, so sending back the value just read acknowledges the flags
    // that were seen and would leave a later one latched.
    rig.regs.Write(0xF0, errors, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0xF0), 0);
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    EXPECT_EQ(rig.regs.Read(0xEE), 0);
    // The error bit went away with the unit's flag, without a write to the platform area. The
    // warning was not acknowledged and stays.
    EXPECT_EQ(rig.regs.Read(0xF0), 0x4000);
}

TEST(SimProbeFlags, MasksLatchesAndResetFlags)
{
    SimTestRig rig(SimScenario::TwoUnits());
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    rig.probe.RaiseError(SimProbe::kPlatform, 0, 0x0009);
    // A 1 in the mask register hides the flag. Of 0x0009, bits 0 and 3, only bit 0 is left to see.
    rig.regs.Write(0xF2, 0x0008, 0x0008);
    EXPECT_EQ(rig.regs.Read(0xF0), 0x0001) << "masked flag hidden";
    rig.regs.Write(0xF2, 0, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0xF0), 0x0009) << "still latched behind the mask";

    // Summary bits beyond the units (a knob) clear only when written back.
    rig.probe.RaiseSummary(true, 0x0008);
    EXPECT_EQ(rig.regs.Read(0xEC), 0x0008);
    // Writing 0 acknowledges nothing, even with a full mask. Only the 1 written below clears the
    // bit.
    rig.regs.Write(0xEC, 0, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0xEC), 0x0008);
    rig.regs.Write(0xEC, 0x0008, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0xEC), 0);

    // Mask everything, clear everything, unmask.
    for (auto [reg, value] : std::vector<std::pair<uint16_t, uint16_t>>{
             {0xF2, 0xFFFF}, {0xF3, 0xFFFF}, {0xF0, 0xFFFF}, {0xF1, 0xFFFF}, {0xF2, 0}, {0xF3, 0}})
        rig.regs.Write(reg, value, 0xFFFF);
    // The masks are off again by now, so 0 means that the latched 0x0009 was really cleared and
    // not just hidden.
    EXPECT_EQ(rig.regs.Read(0xF0), 0);
    EXPECT_EQ(rig.regs.Read(0xF1), 0);
}

TEST(SimProbeFlags, UnmappedAccessesRaiseAccessWarnings)
{
    SimTestRig rig; // one unit: unit 1's areas and the gaps are unmapped
    // With a base of 0 the addresses below are absolute: 0x0520 would be register 0x20 of unit 1.
    rig.regs.setBase(0);
    EXPECT_EQ(rig.regs.Read(0x0520), 0);
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    // Bit 0 stands for an unmapped read, bit 1 for an unmapped write, and 0xF5 holds the address
    // concerned. The read warning is cleared before the write so that 0x0002 can be expected
    // alone.
    EXPECT_EQ(rig.regs.Read(0xF1), 0x0001);
    EXPECT_EQ(rig.regs.Read(0xF5), 0x0520);
    rig.regs.Write(0xF1, 0x0001, 0xFFFF);
    rig.regs.setBase(0);
    rig.regs.Write(0x0210, 1, 1);
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    EXPECT_EQ(rig.regs.Read(0xF1), 0x0002);
    EXPECT_EQ(rig.regs.Read(0xF5), 0x0210);
    EXPECT_EQ(rig.probe.UnmappedAccesses(), 2u);
}

TEST(SimProbeCages, PresenceAndCableEvents)
{
    SimTestRig rig;
    rig.regs.SelectArea(RegBlock::kUnitArea, 0);
    // Register 0x10 selects what 0x12 shows. Selector 0 is the cage itself, whose presence is bit
    // 8.
    rig.regs.Write(0x10, 0, 0xFFFF);
    EXPECT_TRUE(rig.regs.Read(0x12) & 0x100);
    rig.regs.Write(0x10, 1, 0xFFFF);
    EXPECT_FALSE(rig.regs.Read(0x12) & 0x100) << "selector of a cage channel, not the cage";
    rig.regs.Write(0x12, 2, 0xF);
    EXPECT_EQ(rig.regs.Read(0x12) & 0xF, 2);
    rig.regs.Write(0x10, 0, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0x12) & 0xF, 0) << "control bits are kept per selector";

    EXPECT_EQ(rig.regs.Read(0x11), 0);
    rig.probe.SetCablePlugged(0, 0, false);
    // Pulling the cable raises a warning in the unit and an event bit for the cage in 0x11.
    // Presence in 0x12 follows the cable at once.
    EXPECT_EQ(rig.regs.Read(0xF1), 0x0004);
    EXPECT_EQ(rig.regs.Read(0x11), 0x0001);
    EXPECT_EQ(rig.regs.Read(0x11), 0) << "reading clears the events";
    EXPECT_FALSE(rig.regs.Read(0x12) & 0x100);

    // The two flags are set on different selectors, one each, so that bits 9 and 10 of 0x12 can be
    // told apart.
    rig.probe.SetCageStatus(0, 2, true, false);
    rig.probe.SetCageStatus(0, 3, false, true);
    rig.regs.Write(0x10, 2, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0x12) & 0x600, 0x200);
    rig.regs.Write(0x10, 3, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0x12) & 0x600, 0x400);
}

TEST(SimProbePlatform, HostMailboxInitAndResetRegisters)
{
    SimTestRig rig;
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    HostMboxDrv host;
    host.SetRegs(&rig.regs);
    host.Init();
    // Only writes are collected, so the number of polling reads in Init does not matter, but the
    // order of its writes and each repeat does.
    std::vector<uint16_t> order;
    for (const auto& a : rig.probe.Log())
        if (a.write)
            order.push_back(a.address);
    EXPECT_EQ(order, (std::vector<uint16_t>{3, 1, 3, 6, 3, 1, 3, 6, 1, 0xC4}));
    EXPECT_EQ(rig.probe.Peek(3) & 0x300, 0x100);
    EXPECT_EQ(rig.probe.Peek(6), 0x3F);
    EXPECT_EQ(rig.probe.Peek(1) & 0x8040, 0x0040);
    EXPECT_EQ(rig.probe.Peek(0xC4) & 0x20, 0x20);

    // Drops what Init logged, so that the count below covers the reads of Reset alone.
    rig.probe.ClearLog();
    host.Reset(true);
    EXPECT_EQ(rig.probe.CountAccesses(1, false), 1u) << "reset completes at the first poll";
    EXPECT_EQ(rig.probe.Peek(1) & 0x50, 0x50);
}

TEST(SimProbePlatform, ScenarioRegistersAndInterpreterSignals)
{
    SimTestRig rig;
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    EXPECT_EQ(rig.regs.Read(0xFC), rig.probe.scenario().fpgaBuild);
    EXPECT_EQ(rig.regs.Read(0xFF), rig.probe.scenario().fpgaRevision);
    rig.regs.Write(0xFF, 0, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0xFF), rig.probe.scenario().fpgaRevision) << "read-only";

    // Bits 12-15 of register 4 name the interpreter and the low bits carry its signal. The mask
    // 0xF001 touches signal bit 0 only.
    for (uint8_t i = 0; i < 3; ++i)
        rig.regs.Write(4, static_cast<uint16_t>(((i & 0xF) << 12) | 1), 0xF001);
    // The wider mask also covers bit 0, so interpreter 1 goes from 1 to 2 and not to 3. The others
    // keep their values.
    rig.regs.Write(4, (1 << 12) | 2, 0xF003);
    EXPECT_EQ(rig.probe.InterpreterSignal(0), 1);
    EXPECT_EQ(rig.probe.InterpreterSignal(1), 2);
    EXPECT_EQ(rig.probe.InterpreterSignal(2), 1);
    EXPECT_EQ(rig.probe.InterpreterSignal(3), 0);

    SimProbe::Faults f;
    f.hostMboxStatus = 0x0001;
    f.mem2DmaStatus = 0x0080;
    rig.probe.SetFaults(f);
    rig.probe.SetDdr4(0, SimDdr4Mode::kNever);
    EXPECT_EQ(rig.regs.Read(2), 0x0001);
    EXPECT_EQ(rig.regs.Read(0x63), 0x0080);
    rig.regs.SelectArea(RegBlock::kMemoryArea, 0);
    EXPECT_EQ(rig.regs.Read(0x84) & 1, 0);
}

TEST(SimProbePlatform, Ddr4CalibrationModes)
{
    struct Case
    {
        SimDdr4Mode mode;
        uint32_t reads;
        std::vector<bool> looks; // 0x84 bit 0 at successive reads; a reset pulse before the last one
    };
    // With kAfterReads and a count of 2, the first two looks fail and the third succeeds.
    // kAfterReset succeeds only at its last look, the one that follows the reset pulse.
    const Case cases[] = {
        {SimDdr4Mode::kAtFirstLook, 0, {true, true}},
        {SimDdr4Mode::kAfterReads, 2, {false, false, true, true}},
        {SimDdr4Mode::kAfterReset, 0, {false, false, true}},
        {SimDdr4Mode::kNever, 0, {false, false, false}},
    };
    for (const auto& c : cases) {
        SimScenario s = SimScenario::TwoUnits();
        s.units[1].ddr4 = c.mode;
        s.units[1].ddr4Reads = c.reads;
        SimTestRig rig(s);
        rig.regs.SelectArea(RegBlock::kMemoryArea, 1);
        // 0x0784 is register 0x84 in the memory area of unit 1. The value leaves bit 0 clear, as
        // that is where the calibration result is merged in.
        rig.probe.Poke(0x0784, 0x0042); // write-buffer flags stay visible
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            if (i + 1 == c.looks.size()) {
                // The pulse is a 1 followed by a 0, given just before the final look.
                rig.regs.Write(0x85, 1, 0xFFFF);
                rig.regs.Write(0x85, 0, 0xFFFF);
            }
            EXPECT_EQ(rig.regs.Read(0x84), 0x0042 | (c.looks[i] ? 1 : 0)) << int(c.mode) << " look " << i;
        }
        rig.regs.SelectArea(RegBlock::kMemoryArea, 0);
        EXPECT_EQ(rig.regs.Read(0x84) & 1, 1) << "each unit has its own controller";
    }
}

TEST(SimProbePlatform, TimeAdvancesPerReadAndTheLogRecordsEveryAccess)
{
    SimTestRig rig;
    rig.regs.SelectArea(RegBlock::kUnitArea, 0);
    const uint64_t t0 = rig.probe.Ticks();
    rig.regs.Write(0x20, 0x00F0, 0x00F0);
    EXPECT_EQ(rig.probe.Ticks(), t0) << "writes take no time";
    rig.regs.Read(0x20);
    rig.regs.Read(0x20);
    EXPECT_EQ(rig.probe.Ticks(), t0 + 2);
    const auto log = rig.probe.Log();
    // One write and two reads. Selecting the area is not an access and leaves no entry.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].address, 0x0120);
    EXPECT_EQ(log[0].mask, 0x00F0);
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].value, 0x00F0);
    rig.probe.ClearLog();
    EXPECT_TRUE(rig.probe.Log().empty());
}

TEST(SimProbePlatform, TheLogKeepsTheNewestAccessesAndCountsTheDroppedOnes)
{
    SimTestRig rig;
    rig.regs.SelectArea(RegBlock::kUnitArea, 0);
    rig.probe.SetLogCapacity(3);
    // Writes the values 0x10, 0x20 up to 0x50. With room for three, 0x30 to 0x50 are kept and two
    // are counted as dropped.
    for (uint16_t v = 1; v <= 5; ++v)
        rig.regs.Write(0x20, uint16_t(v << 4), 0x00F0);
    const auto log = rig.probe.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.front().value, 0x30);
    EXPECT_EQ(log.back().value, 0x50);
    EXPECT_EQ(rig.probe.DroppedLogEntries(), 2u);
    // The queries see the kept entries only.
    EXPECT_EQ(rig.probe.CountAccesses(0x0120, true), 3u);
    EXPECT_EQ(rig.probe.WritesTo(0x0120).size(), 3u);
    // A smaller capacity drops the oldest at once; a clear restarts the count.
    rig.probe.SetLogCapacity(1);
    EXPECT_EQ(rig.probe.Log().front().value, 0x50);
    // The count goes on from before: two dropped by the writes and two more by the shrinking.
    EXPECT_EQ(rig.probe.DroppedLogEntries(), 4u);
    rig.probe.ClearLog();
    EXPECT_EQ(rig.probe.DroppedLogEntries(), 0u);
    rig.probe.SetLogCapacity(0);
    rig.regs.Read(0x20);
    EXPECT_TRUE(rig.probe.Log().empty());
    // With a capacity of 0 nothing is kept, but the access still counts as dropped.
    EXPECT_EQ(rig.probe.DroppedLogEntries(), 1u);
}

TEST(SimProbePlatform, WritesFailWithoutEffect)
{
    SimTestRig rig;
    SimProbe::Faults f;
    f.writesFail = true;
    rig.probe.SetFaults(f);
    rig.regs.SelectArea(RegBlock::kUnitArea, 0);
    EXPECT_EQ(rig.regs.Write(0x20, 0x1234, 0xFFFF), -1);
    EXPECT_EQ(rig.probe.Peek(0x0120), 0);
    // A failed write is logged too, marked as failed, though the register keeps its old value.
    EXPECT_TRUE(rig.probe.Log().back().failed);
}

TEST(SimProbeMemory, CaptureFifoErrorFlagsPerSlot)
{
    SimTestRig rig(SimScenario::TwoUnits());
    // Arguments are the unit, the slot and the flags of that slot.
    rig.probe.SetCaptureFifoErrors(1, 2, 0x0003);
    rig.probe.SetCaptureFifoErrors(1, 9, 0x0008);
    rig.regs.SelectArea(RegBlock::kUnitArea, 1);
    EXPECT_EQ(rig.regs.Read(0xF0) & 0x8000, 0x8000);
    // One bit per slot with errors: slots 2 and 9 give 0x0004 | 0x0200.
    EXPECT_EQ(rig.regs.Read(0x4B), 0x0204);
    // Bits 12-15 of 0x40 choose the slot whose own flags appear in 0x4C.
    rig.regs.Write(0x40, 9 << 12, 0xF000);
    EXPECT_EQ(rig.regs.Read(0x4C), 0x0008);
    rig.regs.Write(0x4B, 0, 0xFFFF);
    EXPECT_EQ(rig.regs.Read(0x4B), 0x0204) << "read-only";
    rig.regs.SelectArea(RegBlock::kUnitArea, 0);
    EXPECT_EQ(rig.regs.Read(0x4B), 0) << "per unit";
}
