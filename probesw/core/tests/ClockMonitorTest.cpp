/*
 * Runs a ClockMonitor against the simulated probe's clock counters and checks both the returned
 * value and the message that comes with it. Each test sets or stops clocks on the model, selects a
 * unit area and then calls CheckFrequency with a clock number, the expected kHz and the tolerance
 * in ppm. A clock within tolerance gives 0 and no message, 0xF0060002 reports a deviation, and
 * 0xF0060001 a clock that stands still.
 */
#include "probesw/core/ClockMonitor.h"
#include "ProbeRig.h"

#include <gtest/gtest.h>

// The allowed deviation is 156250 * 100 / 1000000 = 15.625, taken as 15, so 156265 still passes
// and 156266, which is 16 off, fails.
TEST(ClockMonitor, FrequencyAgainstTheReferenceAndItsTolerance)
{
    struct Case
    {
        uint32_t countKHz;
        uint32_t value; // 0 within tolerance
    };
    // Expected 156250 kHz with 100 ppm: G = 15.
    const Case cases[] = {
        {156250, 0}, {156235, 0}, {156265, 0}, {156234, 0xF0060002}, {156266, 0xF0060002},
    };
    for (const Case& c : cases) {
        ProbeRig rig;
        rig.probe.SetClockKHz(SimProbe::kUnit, 0, 0, c.countKHz);
        ClockMonitor monitor(rig.regs, 100000); // sysClk2 of 1000000000 in 0.1 Hz
        monitor.SelectArea(RegBlock::kUnitArea, 0);
        const VelResVStd<int> r = monitor.CheckFrequency(0, 156250, 100);
        EXPECT_EQ(static_cast<uint32_t>(r.getValue()), c.value) << c.countKHz;
        EXPECT_EQ(r.MsgCount(), c.value ? 1u : 0u);
        if (c.value == 0)
            continue;
        EXPECT_EQ(r.LastMsg()->text,
                  "Freq(0)=" + std::to_string(c.countKHz) + " kHz, Expect=156250 kHz, Tolerance=100");
        EXPECT_EQ(r.LastMsg()->severity, StatusSeverity::Critical);
    }
}

TEST(ClockMonitor, ScalesByTheReferenceAndKeepsTheSelectedArea)
{
    ProbeRig rig(SimScenario::TwoUnits());
    rig.probe.SetClockKHz(SimProbe::kPlatform, 0, 2, 50000); // the reference runs at half its nominal
    // Counted against a reference at half speed, this clock works out as 78125 * 100000 / 50000 =
    // 156250 kHz, exactly the expected value.
    rig.probe.SetClockKHz(SimProbe::kUnit, 1, 10, 78125);
    ClockMonitor monitor(rig.regs, 100000);
    monitor.SelectArea(RegBlock::kUnitArea, 1);
    EXPECT_EQ(monitor.CheckFrequency(10, 156250, 100).getValue(), 0);
    EXPECT_EQ(rig.regs.getBase(), 0x0500u) << "unit 1's area although the reference is the platform's";
    // The clock number, 10, sits from bit 10 upwards in the register at offset 0xD5 of unit 1's
    // area.
    EXPECT_EQ(rig.probe.Peek(0x05D5) >> 10, 10);
}

// Both cases return the same code, so the text has to tell whether the reference, which is the
// divisor, or the measured clock has stopped.
TEST(ClockMonitor, AStoppedClockIsReportedNotDividedBy)
{
    struct Case
    {
        const char* name;
        uint8_t kind;
        uint8_t clock;
        const char* text;
    };
    const Case cases[] = {
        {"reference", SimProbe::kPlatform, 2,
         "Freq(0) not measured, reference Freq(2)=0 kHz, Expect=156250 kHz, Tolerance=100"},
        {"measured clock", SimProbe::kUnit, 0, "Freq(0)=0 kHz, Expect=156250 kHz, Tolerance=100"},
    };
    for (const Case& c : cases) {
        ProbeRig rig;
        rig.probe.StopClock(c.kind, 0, c.clock);
        ClockMonitor monitor(rig.regs, 100000);
        monitor.SelectArea(RegBlock::kUnitArea, 0);
        const VelResVStd<int> r = monitor.CheckFrequency(0, 156250, 100);
        EXPECT_EQ(static_cast<uint32_t>(r.getValue()), 0xF0060001u) << c.name;
        ASSERT_EQ(r.MsgCount(), 1u);
        EXPECT_EQ(r.LastMsg()->code, 0xF0060001u);
        EXPECT_EQ(r.LastMsg()->text, c.text);
    }
}
