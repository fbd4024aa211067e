/*
 * Checks how 8-bit register offsets become probe addresses and how failures of the link come back
 * to the caller. RegBlock adds an offset to a base chosen by area and unit and passes the access
 * to callbacks, here the simulated probe's; IpRegBlock sends selectors along and is tested with
 * two small callbacks that record what they receive. In both, a failed read must give 0 and status
 * -1, whatever the link left in its buffer.
 */
#include "probesw/core/RegBlock.h"
#include "platform/probe/SimProbe.h"
#include "probesw/core/IpRegBlock.h"
#include "probesw/core/ProbeRegAccess.h"
#include "probesw/core/ProbeStatus.h"

#include <gtest/gtest.h>

namespace {

struct ProbeWindow
{
    // The callbacks receive the address of probe, so a window must not be copied or moved: the new
    // regs would still reach the old probe.
    explicit ProbeWindow(const SimScenario& scenario = SimScenario::Default()) : probe(scenario)
    {
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe);
        regs.SetReadCallback(&SimProbe::RegRead, &probe);
    }
    SimProbe probe;
    RegBlock regs;
};

} // namespace

// Kind 0 ignores the unit; the others give unit * 0x400 plus 0x100 for kind 1 or 0x300 for kind 2.
// Unit 63 gives 0xFC00 + 0x100 = 0xFD00, the last that fits in 16 bits. For unit 64 the product is
// 0x10000, which wraps to 0, so it lands on unit 0's area.
TEST(RegBlock, SelectAreaBases)
{
    struct Case
    {
        uint8_t kind, unit;
        uint32_t base;
    };
    for (const Case c :
         {Case{0, 0, 0}, Case{0, 7, 0}, Case{1, 0, 0x0100}, Case{2, 0, 0x0300}, Case{1, 3, 0x0D00},
          Case{2, 3, 0x0F00}, Case{1, 63, 0xFD00}, Case{1, 64, 0x0100}, Case{2, 64, 0x0300}}) {
        RegBlock regs;
        // An odd starting base makes sure that SelectArea sets the base, also where the expected
        // result is 0.
        regs.setBase(0x1234);
        regs.SelectArea(c.kind, c.unit);
        EXPECT_EQ(regs.getBase(), c.base) << int(c.kind) << "/" << int(c.unit);
    }
}

TEST(RegBlock, AddressesAreRelativeToTheBaseAndSavedBaseIsSingle)
{
    ProbeWindow w(SimScenario::TwoUnits());
    w.regs.setBase(0x0500);
    w.regs.Read(0x0C);
    ASSERT_FALSE(w.probe.Log().empty());
    EXPECT_EQ(w.probe.Log().back().address, 0x050C);

    w.regs.SelectArea(RegBlock::kUnitArea, 1);
    w.regs.SaveBase();
    w.regs.SelectArea(RegBlock::kMemoryArea, 1);
    w.regs.SaveBase(); // a nested save overwrites the first
    w.regs.SelectArea(RegBlock::kPlatformArea, 0);
    w.regs.RestoreBase();
    // 0x0700 is unit 1's memory area, the second save. There is one slot and no stack, so code
    // that saves must not call other code that saves before it restores.
    EXPECT_EQ(w.regs.getBase(), 0x0700u);

    w.regs.Write(0x20, 0xBEEF, 0xFFFF);
    EXPECT_EQ(w.probe.Peek(0x0720), 0xBEEF);
}

TEST(RegBlock, SelfTestPassesOnEveryAreaOfTheModel)
{
    ProbeWindow w(SimScenario::TwoUnits());
    w.regs.SelectArea(RegBlock::kPlatformArea, 0);
    EXPECT_EQ(w.regs.SelfTest(), 0u);
    for (uint8_t unit = 0; unit < 2; ++unit)
        for (uint8_t kind : {RegBlock::kUnitArea, RegBlock::kMemoryArea}) {
            w.regs.SelectArea(kind, unit);
            EXPECT_EQ(w.regs.SelfTest(), 0u);
        }
    // Just the platform area starts at 0x0000, so these are its two test writes. 0xAAAA followed
    // by 0x5555 under mask 0x0F0F leaves 0xA0A0 | 0x0505 = 0xA5A5, which is right only if masks
    // are honoured.
    const auto writes = w.probe.WritesTo(0x0000);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].value, 0x5555);
    EXPECT_EQ(writes[1].mask, 0x0F0F);
    EXPECT_EQ(w.probe.Peek(0x0000), 0xA5A5);
}

// Each fault spoils the pattern in its own way. With masks ignored the register ends as 0x5555 and
// not 0xA5A5; bit 4 is 0 in both 0xAAAA and 0xA5A5, so sticking high shows in either. One code
// covers all four.
TEST(RegBlock, SelfTestFailsWhenTheModelMisbehaves)
{
    struct Case
    {
        const char* name;
        SimProbe::Faults faults;
    };
    SimProbe::Faults ignoreMasks;
    ignoreMasks.ignoreMasks = true;
    SimProbe::Faults stuck;
    stuck.stuckHigh = 0x0010;
    SimProbe::Faults readsFail;
    readsFail.readsFail = true;
    SimProbe::Faults writesFail;
    writesFail.writesFail = true;
    for (const Case& c : {Case{"ignore masks", ignoreMasks}, Case{"stuck bit", stuck},
                          Case{"reads fail", readsFail}, Case{"writes fail", writesFail}}) {
        ProbeWindow w;
        w.probe.SetFaults(c.faults);
        w.regs.SelectArea(RegBlock::kPlatformArea, 0);
        EXPECT_EQ(w.regs.SelfTest(), ProbeStatus::PlatformMmrAccessFailed) << c.name;
    }
}

TEST(RegBlock, FailedReadGivesZeroAndAVisibleErrorNotTheStaleReply)
{
    ProbeWindow w;
    w.probe.Poke(0x0030, 0x1234);
    // This good read also fills the link's buffer with 0x1234, the stale word the failing read
    // must not hand out.
    EXPECT_EQ(w.regs.Read(0x30), 0x1234);

    SimProbe::Faults f;
    f.readsFail = true;
    w.probe.SetFaults(f);
    int status = 0;
    EXPECT_EQ(w.regs.Read(0x31, status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(w.regs.ReadFailures(), 1u);
    EXPECT_TRUE(w.probe.Log().back().failed);
    EXPECT_EQ(w.probe.Log().back().value, 0x1234) << "the link did leave the stale word in the buffer";

    // Without callbacks an access fails in the same way as on a broken link, and nothing is
    // called.
    RegBlock unconnected;
    EXPECT_EQ(unconnected.Read(0, status), 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(unconnected.Write(0, 1, 1), -1);
}

TEST(RegBlock, ExecuteReadsAndWritesRegisterAccesses)
{
    ProbeWindow w;
    for (uint16_t a = 0; a < 3; ++a)
        w.probe.Poke(0x0160 + a, 0x100 + a);

    ProbeRegAccess incrementing; // bank 255: the unit's probe-unit area
    incrementing.setMode(1);
    incrementing.setAddress(0x60);
    incrementing.Resize(3);
    // Mode 1 moves on by one register per entry, so the three entries read 0x0160 to 0x0162. A
    // read also fills the masks with ones.
    EXPECT_EQ(w.regs.Execute(incrementing), 0);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(incrementing.GetValue(i), 0x100 + i);
        EXPECT_EQ(incrementing.GetMask(i), 0xFFFFFFFFu);
    }

    w.probe.ClearLog();
    ProbeRegAccess fixed;
    fixed.setBank(1);
    fixed.setAddress(0x60);
    // No mode is set, so the address stays put and the three entries read 0x0160 three times.
    fixed.Resize(3);
    w.regs.Execute(fixed);
    EXPECT_EQ(w.probe.CountAccesses(0x0160, false), 3u);
    EXPECT_EQ(fixed.GetValue(2), 0x100u);

    ProbeRegAccess write;
    write.setType(1);
    write.setBank(2);
    write.setMode(1);
    write.setAddress(0x40);
    // An entry is value, then mask: 0xFFFF under 0x00F0 changes bits 4 to 7 alone, which gives
    // 0x00F0 at 0x0340.
    write.AddEntry(0xFFFF, 0x00F0);
    write.AddEntry(0x1234, 0xFFFF);
    w.regs.Execute(write);
    EXPECT_EQ(w.probe.Peek(0x0340), 0x00F0);
    EXPECT_EQ(w.probe.Peek(0x0341), 0x1234);
    EXPECT_EQ(w.regs.getBase(), 0x0300u) << "the base is left at the access's area";

    ProbeRegAccess platform;
    platform.setBank(0);
    platform.setAddress(0xFF);
    platform.Resize(1);
    w.regs.Execute(platform);
    EXPECT_EQ(platform.GetValue(0), w.probe.scenario().fpgaRevision);

    SimProbe::Faults f;
    f.readsFail = true;
    w.probe.SetFaults(f);
    // The access object is used again on purpose: its 0x100 from the good run must be replaced by
    // 0 and not survive the failure. Index 3 is one past its three entries and throws.
    EXPECT_EQ(w.regs.Execute(incrementing), -1);
    EXPECT_EQ(incrementing.GetValue(0), 0u);
    EXPECT_THROW(incrementing.GetValue(3), std::out_of_range);
}

namespace {

// Shared by both callbacks through their context pointer. status runs the other way from the rest:
// the test sets it and the callbacks return it.
struct DrpLog
{
    uint8_t sel0 = 0, sel1 = 0, sel2 = 0;
    uint16_t address = 0;
    uint32_t value = 0, mask = 0;
    int status = 0;
};

int DrpWrite(void* ctx, const uint8_t*, const uint8_t* s0, const uint8_t* s1, uint8_t s2, const uint16_t* a,
             const uint32_t* v, const uint32_t* m, const uint8_t*, const uint8_t*)
{
    // The values are copied out during the call, as the pointers belong to the caller. The
    // assignment replaces the whole struct, so status is passed through; otherwise a set failure
    // would be lost.
    auto* log = static_cast<DrpLog*>(ctx);
    *log = {*s0, *s1, s2, *a, *v, *m, log->status};
    return log->status;
}

int DrpRead(void* ctx, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t, const uint16_t*, uint32_t* v)
{
    // The word is filled in even when status reports a failure, so a caller that does not check
    // status would return it. Its upper half is not zero, to show that Read keeps the low 16 bits,
    // 0x1234.
    auto* log = static_cast<DrpLog*>(ctx);
    *v = 0xABCD1234;
    return log->status;
}

} // namespace

TEST(IpRegBlock, SelectorsTravelWithCopiesAndReadsAreChecked)
{
    IpRegBlock drp;
    EXPECT_EQ(drp.getSel0(), 0xFF);
    DrpLog log;
    drp.SetWriteCallback(&DrpWrite, &log);
    drp.SetReadCallback(&DrpRead, &log);
    drp.SetSelectors(1, 2, 3);
    // The copy takes over callbacks as well as selectors: its accesses below reach the same log.
    IpRegBlock copy(drp);
    EXPECT_EQ(copy.getSel0(), 1);
    EXPECT_EQ(copy.getSel1(), 2);
    EXPECT_EQ(copy.getSel2(), 3);

    const uint16_t address = 0x66, value = 0x8001, mask = 0xF00F;
    const uint8_t g0 = 0, g1 = 1;
    EXPECT_EQ(copy.Write(&address, &value, &mask, &g0, &g1), 0);
    EXPECT_EQ(log.sel2, 3);
    EXPECT_EQ(log.value, 0x8001u);
    EXPECT_EQ(log.mask, 0xF00Fu);
    EXPECT_EQ(copy.Read(&address), 0x1234);
    log.status = -1;
    int status = 0;
    EXPECT_EQ(copy.Read(&address, status), 0);
    EXPECT_EQ(status, -1);
}
