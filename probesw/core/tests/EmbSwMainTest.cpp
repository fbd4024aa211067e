/*
 * Runs the probe software's main loop from start to return and checks its exit status, how it
 * stops and how it slows down when idle. Faults and hooks are set on the bench before Start, so
 * that they apply from the first cycle. The hooks replace the clock, which lets a test stop the
 * loop at an exact cycle or measure its sleeps in model time, independent of the host's speed.
 */
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/tests/support/EmbSwBench.h"
#include "probesw/core/tests/support/ModelTime.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::size_t Reads(SimProbe& probe, uint16_t address)
{
    return probe.CountAccesses(address, false);
}

} // namespace

TEST(EmbSwMain, RunsWithinTheRunnersBudgetAndStopsWithStatusZero)
{
    EmbSwBench bench;
    ASSERT_TRUE(bench.Start(EmbSwBench::kStartBudget));
    EXPECT_EQ(bench.Started(), 1);
    const std::optional<uint32_t> status = bench.Stop();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ProbeStatus::Ok);
    EXPECT_EQ(bench.Running(), 0);
}

// With masks ignored, a masked write changes bits it should leave alone, which the self-test
// notices. The software then returns by itself, without a Stop, before it reads the probe's
// identification or sends a message.
TEST(EmbSwMain, AFailingRegisterSelfTestEndsTheStartWithoutAPlatform)
{
    EmbSwBench bench;
    SimProbe::Faults faults;
    faults.ignoreMasks = true;
    bench.Probe().SetFaults(faults);
    EXPECT_FALSE(bench.Start());
    ASSERT_TRUE(bench.WaitReturned());
    EXPECT_EQ(bench.Result(), ProbeStatus::PlatformMmrAccessFailed);
    EXPECT_EQ(bench.Started(), 1);
    EXPECT_EQ(bench.Running(), 0);
    EXPECT_EQ(Reads(bench.Probe(), 0x0F), 0u) << "the identification ROM was never read";
    EXPECT_EQ(bench.Probe().CountAccesses(0x07, true), 0u);
    EXPECT_EQ(bench.Msgs().Count(), 0u);
}

TEST(EmbSwMain, AStopEndsTheLoopAfterTheCycleInProgress)
{
    EmbSwBench bench;
    std::atomic<int> readings{0};
    std::atomic<std::size_t> pollsAtStop{0};
    EmbSwHooks hooks;
    // The clock is read at the end of every cycle, after its event poll.
    hooks.clockMs = [&]() -> uint64_t {
        if (++readings == 50) {
            pollsAtStop = Reads(bench.Probe(), 0xF0);
            bench.ClearRunning();
        }
        // A clock that stands still lets no idle time build up, so the loop keeps polling without
        // the longer sleeps.
        return 0;
    };
    bench.SetHooks(hooks);
    ASSERT_TRUE(bench.Start());
    ASSERT_TRUE(bench.WaitReturned());
    EXPECT_EQ(bench.Result(), ProbeStatus::Ok);
    EXPECT_EQ(readings.load(), 50) << "no cycle after the one that saw the stop";
    EXPECT_EQ(Reads(bench.Probe(), 0xF0), pollsAtStop.load());
}

TEST(EmbSwMain, AnIdleLoopBacksOffSecondBySecondInModelTimeAndTrafficResetsIt)
{
    EmbSwBench bench;
    ModelTime time(bench.Probe());
    bench.SetHooks(time.Hooks());
    ASSERT_TRUE(bench.Start());

    auto reached = [](uint32_t ms) {
        // Captures ms by value because the returned predicate is used after this call has ended.
        return [ms](const std::vector<ModelTime::Step>& steps) {
            for (const ModelTime::Step& s : steps)
                if (s.ms == ms)
                    return true;
            return false;
        };
    };
    ASSERT_TRUE(time.WaitSteps(reached(100)));
    std::vector<ModelTime::Step> steps = time.Steps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].ms, 1u);
    EXPECT_EQ(steps[1].ms, 10u);
    EXPECT_EQ(steps[2].ms, 100u);
    // Each step lasts a whole second of idle time; one cycle of a step is a
    // few ticks plus its sleep.
    EXPECT_GE(steps[0].atMs - time.FirstReadingMs(), 1000u);
    EXPECT_GE(steps[1].atMs - steps[0].atMs, 1000u);
    // The loop notices the end of a second at the end of a cycle, so it may overrun by one cycle.
    // The next step sleeps 10 ms instead of 1 ms per cycle, hence the wider limit of 40.
    EXPECT_LT(steps[1].atMs - steps[0].atMs, 1000u + 20);
    EXPECT_GE(steps[2].atMs - steps[1].atMs, 1000u);
    EXPECT_LT(steps[2].atMs - steps[1].atMs, 1000u + 40);

    const uint32_t seqNr = bench.Send<KComCmd_GetSystemInfo>();
    ASSERT_TRUE(bench.Msgs().WaitFor("SystemInfo", seqNr));
    // Continuous polling again: the next sleep is 1 ms, a whole idle second
    // after the command.
    ASSERT_TRUE(time.WaitSteps([](const std::vector<ModelTime::Step>& s) { return s.size() >= 4; }));
    steps = time.Steps();
    EXPECT_EQ(steps[3].ms, 1u);
    EXPECT_GE(steps[3].atMs - steps[2].atMs, 1000u);
    // Ends the loop while time still exists. Locals are destroyed in reverse order, so time goes
    // before bench, and a running loop would still call its hooks.
    bench.Stop();
}
