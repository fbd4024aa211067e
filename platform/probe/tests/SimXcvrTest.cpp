/*
 * Drives the simulated transceivers through the registers of unit 0 and through direct SimXcvr
 * calls, covering DRP batches, QPLL lock, lane synchronisation, bit error tests and user clocks.
 * Lock, synchronisation and error tests advance by register reads and not by elapsed time, so an
 * extra read shifts what the next one returns. The lane registers act on the channel chosen with
 * Select, and most tests call LockAndRelease before they start a lane.
 */
#include "platform/probe/SimProbe.h"

#include <gtest/gtest.h>

namespace {

// Register accesses of unit 0's probe-unit area, channel by channel.
struct UnitRegs
{
    explicit UnitRegs(const SimScenario& scenario = SimScenario::Default()) : probe(scenario) {}

    void Write(uint8_t reg, uint16_t value, uint16_t mask = 0xFFFF) { probe.Write(0x100 | reg, value, mask); }
    uint16_t Read(uint8_t reg)
    {
        uint16_t v = 0;
        probe.Read(0x100 | reg, v);
        return v;
    }
    void Select(uint8_t code) { Write(0x1D, code, 0x00FF); }
    // Quad of the selected channel: QPLL0 locked, the channel out of reset.
    void LockAndRelease()
    {
        Write(0x1E, 0x0004, 0x0004);
        Write(0x1E, 0x0000, 0x0004);
        // The loop ends quietly after 100 reads; a QPLL that did not lock shows up in the checks
        // of the calling test.
        for (int i = 0; i < 100 && !(Read(0x1F) & 1); ++i) {
        }
        Write(0x20, 0, 0x0004);
        Write(0x24, 0, 0x8000);
    }
    void Knob(const std::function<void(SimXcvr&)>& f) { probe.WithXcvr(f); }

    SimProbe probe;
};

} // namespace

TEST(SimXcvrDrp, BatchesAreSentOnLastAndDroppedByAReadOrANewFirst)
{
    UnitRegs u;
    u.Knob([](SimXcvr& x) {
        x.DrpWrite(0, 0, 1, 0x10, 0x00AA, 0x00FF, true, false);
        EXPECT_EQ(x.DrpValue(0, 0, 1, 0x10), 0); // still waiting in the batch
        x.DrpWrite(0, 0, 1, 0x11, 0x1234, 0xFFFF, false, true);
        EXPECT_EQ(x.DrpValue(0, 0, 1, 0x10), 0x00AA);
        EXPECT_EQ(x.DrpValue(0, 0, 1, 0x11), 0x1234);

        x.DrpWrite(0, 0, 1, 0x12, 0x5555, 0xFFFF, true, false);
        uint32_t v = 7;
        x.DrpRead(0, 0, 1, 0x11, v);
        EXPECT_EQ(v, 0x1234u);
        EXPECT_EQ(x.DrpValue(0, 0, 1, 0x12), 0); // the read discarded it
        x.DrpWrite(0, 0, 1, 0x13, 0x0001, 0xFFFF, true, false);
        x.DrpWrite(0, 0, 1, 0x14, 0x0001, 0xFFFF, true, true); // a new first drops 0x13
        EXPECT_EQ(x.DroppedDrpWrites(), 2u);
        const auto& log = x.DrpLog();
        // Reads and dropped writes are logged as well: 0x10, 0x11, the dropped 0x12, the read, the
        // dropped 0x13 and 0x14 make six entries. The size is asserted because the entries are
        // indexed below.
        ASSERT_EQ(log.size(), 6u);
        EXPECT_TRUE(log[2].dropped);
        EXPECT_FALSE(log[3].write);
        EXPECT_TRUE(log[4].dropped);
        EXPECT_FALSE(log[5].dropped);

        // No write here is marked as last, so reaching the limit is what sends the batch.
        for (unsigned i = 0; i < SimXcvr::kDrpBatchLimit; ++i)
            x.DrpWrite(0, 0, 0, static_cast<uint16_t>(0x100 + i), 1, 1, i == 0, false);
        EXPECT_EQ(x.DrpValue(0, 0, 0, 0x100 + SimXcvr::kDrpBatchLimit - 1), 1); // a full batch goes out

        x.DrpWrite(3, 0, 0, 0x10, 1, 1, true, true); // no unit 3
        x.DrpWrite(0, 0, 5, 0x10, 1, 1, true, true); // no lane 4
        // Accesses to a unit or lane that does not exist are logged as unmapped and store nothing.
        EXPECT_FALSE(x.DrpLog()[x.DrpLog().size() - 2].mapped);
        EXPECT_FALSE(x.DrpLog().back().mapped);
        EXPECT_EQ(x.DrpValue(0, 0, 5, 0x10), 0);
    });
}

TEST(SimXcvrQpll, LocksAfterItsPollsOnlyWithItsClockAndInRange)
{
    UnitRegs u;
    u.Select(2);
    u.Knob([](SimXcvr& x) { x.SetQpllLockPolls(0, 0, 0, 3); });
    // This read comes before the reset pulse and does not count towards the three polls, so the
    // lock appears at the third read after the pulse.
    EXPECT_EQ(u.Read(0x1F), 0); // never reset: not locked
    u.Write(0x1E, 0x0004, 0x0004);
    u.Write(0x1E, 0x0000, 0x0004);
    EXPECT_EQ(u.Read(0x1F), 0);
    EXPECT_EQ(u.Read(0x1F), 0);
    EXPECT_EQ(u.Read(0x1F), 1);
    u.Knob([](SimXcvr& x) { x.DropQpllLock(0, 0, 0); });
    EXPECT_EQ(u.Read(0x1F), 0);

    // Reference clock selector 1 does not exist in the default scenario.
    u.Write(0x1E, 0x000C, 0x000C);
    u.Write(0x1E, 0x0000, 0x0004);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(u.Read(0x1F), 0);

    // With the range check, the dividers in the COMMON block decide.
    u.Knob([](SimXcvr& x) {
        x.SetRequireVcoInRange(true);
        x.SetQpllLockPolls(0, 0, 0, 1);
        // The register holds N minus 2. With the 156.25 MHz reference clock, 40 means N 42 and
        // 6562.5 MHz, while 64 means N 66 and 10312.5 MHz. Once the divider fits, the lock comes
        // without another reset.
        x.DrpWrite(0, 0, 0, 0x14, 40, 0xFF, true, false);        // N 42: 6.56 GHz
        x.DrpWrite(0, 0, 0, 0x18, 16 << 7, 0x0F80, false, true); // M 1
    });
    u.Write(0x1E, 0x0004, 0x000C);
    u.Write(0x1E, 0x0000, 0x0004);
    EXPECT_EQ(u.Read(0x1F), 0);
    u.Knob([](SimXcvr& x) { x.DrpWrite(0, 0, 0, 0x14, 64, 0xFF, true, true); }); // N 66: 10.3125 GHz
    EXPECT_EQ(u.Read(0x1F), 1);
}

TEST(SimXcvrSync, WalksToAlignedStableAndCompletesOnStop)
{
    UnitRegs u;
    u.Select(0);
    u.LockAndRelease();
    EXPECT_EQ(u.Read(0x30) & 0x3, 0x3);
    u.Write(0x27, 1, 0x0005);
    // State 6 repeats because the machine waits there for the stop bit, and the read after the
    // stop gives 8.
    for (uint16_t k : {1, 2, 3, 4, 5, 6, 6})
        EXPECT_EQ(u.Read(0x3A), k);
    const uint16_t s = u.Read(0x30);
    EXPECT_EQ(s & 0x001F, 0x001F);
    EXPECT_EQ(s & 0x8000, 0x8000); // the access lane of the default scenario
    EXPECT_EQ((s >> 6) & 0xF, 0);
    u.Write(0x27, 2, 0x0002);
    EXPECT_EQ(u.Read(0x3A), 8);
    EXPECT_EQ(u.Read(0x30) & 0x0400, 0x0400);
    u.Write(0x27, 8, 0x0008);
    EXPECT_EQ(u.Read(0x3B), 0x0011);
    EXPECT_EQ(u.Read(0x3B), 0x2233);

    // Lane 1: no full duplex, mapping index 1; loopback reported.
    u.Select(1);
    u.LockAndRelease();
    // Bit 0 starts the lane and bit 2 asks for loopback, which 0x3A then reports as 0x40 on top of
    // state 6.
    u.Write(0x27, 5, 0x0005);
    for (int i = 0; i < 6; ++i)
        u.Read(0x3A);
    EXPECT_EQ(u.Read(0x3A), 0x0046);
    // The mask takes bit 15, clear on this lane, and the mapping index in bits 6 to 9, where 0x40
    // is index 1.
    EXPECT_EQ(u.Read(0x30) & 0x83C0, 0x0040);
}

TEST(SimXcvrSync, HeldStatesAndLostCables)
{
    struct Case
    {
        SimXcvr::Hold hold;
        bool stop;
        uint16_t word;
    };
    // A raised state reads as the state number plus 0x30, so state 4 gives 0x34. State 7 lies
    // behind the stop bit, which is why that case alone sets stop.
    for (const Case& c : {Case{{1, true}, false, 0x31}, Case{{4, true}, false, 0x34},
                          Case{{5, true}, false, 0x35}, Case{{7, true}, true, 0x37}}) {
        UnitRegs u;
        u.Select(3);
        u.LockAndRelease();
        u.Knob([&](SimXcvr& x) { x.HoldSyncState(0, 3, c.hold); });
        u.Write(0x27, 1, 0x0005);
        for (int i = 0; i < 8; ++i)
            u.Read(0x3A);
        if (c.stop)
            u.Write(0x27, 2, 0x0002);
        EXPECT_EQ(u.Read(0x3A), c.word) << int(c.hold.state);
    }

    UnitRegs u;
    u.Select(0);
    u.LockAndRelease();
    u.Write(0x27, 1, 0x0005);
    for (int i = 0; i < 7; ++i)
        u.Read(0x3A);
    u.probe.SetCablePlugged(0, 0, false);
    EXPECT_EQ(u.Read(0x30) & 0xFFFC, 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(u.Read(0x3A), 1); // waits for the cable, never gives up
    u.probe.SetCablePlugged(0, 0, true);
    // The lane starts over after the cable returns: five reads pass the earlier states and the
    // sixth gives 6, as on a first start.
    for (int i = 0; i < 5; ++i)
        u.Read(0x3A);
    EXPECT_EQ(u.Read(0x3A), 6);

    // Without a locked QPLL state 1 is raised after a while.
    UnitRegs n;
    n.Select(2);
    // The QPLL was not reset here, so it has no lock and the lane cannot leave state 1.
    n.Write(0x27, 1, 0x0005);
    uint16_t w = 0;
    for (int i = 0; i < SimXcvr::kInitTimeoutReads + 1; ++i)
        w = n.Read(0x3A);
    EXPECT_EQ(w, 0x31);
}

TEST(SimXcvrBer, OneCountPerTestAfterItsReads)
{
    UnitRegs u;
    u.Select(1);
    u.Knob([](SimXcvr& x) { x.SetBerErrors(0, 1, {0x12345, 0}); });
    // Two results are queued for three tests; the third finds the queue empty and counts 0.
    for (uint32_t expected : {0x12345u, 0u, 0u}) {
        u.Write(0x21, 0x0800 | 200, 0x0FFF);
        EXPECT_EQ(u.Read(0x31) & 0x8000, 0);
        const uint16_t high = u.Read(0x31);
        EXPECT_EQ(high & 0x8000, 0x8000);
        // The count is split over two registers: 0x12345 arrives as 1 in the low 13 bits of 0x31
        // and 0x2345 in 0x32.
        EXPECT_EQ(((uint32_t(high) & 0x1FFF) << 16) | u.Read(0x32), expected);
    }
}

TEST(SimXcvrClocks, TxAndRxUserClocksHaveTheirOwnIndices)
{
    UnitRegs u;
    u.Select(1);
    u.Knob([](SimXcvr& x) { x.SetLineRates(0, 1, 1031250000, 515625000); });
    // Starts at 1 so that the 0 expected below must have been written by a call.
    uint32_t kHz = 1;
    u.Knob([&](SimXcvr& x) {
        EXPECT_TRUE(x.UserClockKHz(0, 5, kHz));
        EXPECT_FALSE(x.UserClockKHz(0, 1, kHz)); // a reference clock
    });
    EXPECT_EQ(kHz, 0u); // not running before lock
    u.LockAndRelease();
    // Line rates are given in units of 10 bit/s, so dividing by the 64-bit width and then by 100
    // gives kHz, here 161132.
    EXPECT_EQ(u.probe.ClockKHz(SimProbe::kUnit, 0, 5), 1031250000u / 64 / 100); // RX of lane 1
    EXPECT_EQ(u.probe.ClockKHz(SimProbe::kUnit, 0, 4), 515625000u / 32 / 100);  // TX of lane 1
    EXPECT_EQ(u.probe.ClockKHz(SimProbe::kUnit, 0, 0), 156250u);                // reference clock 0
}
