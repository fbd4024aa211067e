/*
 * Checks two timers with the same Start, Elapsed and Expired calls, one counting through the
 * simulated probe's registers and one on the host's clock.
 */
#include "platform/probe/SimProbe.h"
#include "probesw/core/FpgaTimerSw.h"
#include "probesw/core/RegBlock.h"

#include <gtest/gtest.h>

#include <thread>

TEST(FpgaTimer, ElapsedWrapsModulo32BitsAndKeepsTheBase)
{
    SimProbe probe;
    RegBlock regs;
    regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
    regs.SetReadCallback(&SimProbe::RegRead, &probe);
    regs.SelectArea(RegBlock::kUnitArea, 0);

    FpgaTimer timer(&regs);
    probe.SetCounter(0xFFFFFFF0u);
    const uint32_t timeout = 0x1F;
    EXPECT_EQ(timer.Start(&timeout), 0xFFFFFFF0u);
    EXPECT_EQ(regs.getBase(), 0x0100u);

    // Each register read is one tick of the model; the counter read itself
    // costs two.
    probe.SetCounter(0x00000010u);
    // Worked modulo 2^32, 0x00000010 - 0xFFFFFFF0 = 0x20, so a counter that wrapped once since
    // Start still gives the right distance.
    EXPECT_EQ(timer.Elapsed(), 0x20u);
    EXPECT_TRUE(timer.Expired()); // the check's own reads moved it past 0x1F
    EXPECT_EQ(regs.getBase(), 0x0100u);
    // Start, Elapsed and Expired read the counter register once each.
    EXPECT_EQ(probe.CountAccesses(0x000D, false), 3u);
}

TEST(FpgaTimerSw, ExpiresAfterTheTimeout)
{
    FpgaTimerSw timer;
    const uint32_t zero = 0;
    timer.Start(&zero);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_TRUE(timer.Expired());
    EXPECT_GE(timer.Elapsed(), 2u);

    const uint32_t long_ = 60000;
    const uint32_t before = timer.Start(&long_);
    EXPECT_GE(before, 2u);
    EXPECT_FALSE(timer.Expired());
}
