/*
 * Drives MemWriteCtl against a simulated probe, checking the masked register writes that Program()
 * makes and the state they leave in the simulated slot. A slot has to be programmed before
 * ReadStored() can report on it; until then the call answers false with an error message.
 * Completion then comes either from the simulator or from Abort(), and the status is read back
 * afterwards.
 */
#include "probesw/links/MemWriteCtl.h"
#include "ControllerRig.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/MemWriteParams.h"

#include <gtest/gtest.h>

using Write = ControllerRig::Write;

TEST(MemWriteCtl, ProgramWritesItsRegistersInOrder)
{
    ControllerRig rig;
    MemWriteCtl ctl(rig.regs);
    ctl.SetUnit(1);
    MemWriteParams params;
    params.pages = 0x00123457;
    params.triggerOffset = 0x2A'1234'5678ull;
    CaptureFifo fifo;
    fifo.slot = 5;
    fifo.first = 0x00345000;
    fifo.last = 0x0036FFFF;
    rig.probe.Poke(0x0543, 0x0100); // bit 8 of the high halves keeps its value
    ctl.Program(params, fifo);

    // Entries are register, value, mask, and their order is part of the check. Bit 11 of 0x40 goes
    // up before the data registers and down after them. The page count is written less one:
    // 0x00123457 becomes 0x00123456, split into 0x3456 and 0x0012.
    const std::vector<Write> expected = {
        {0x40, 0x5000, 0xF000}, {0x40, 0x0800, 0x0800}, {0x42, 0x5000, 0xFFFF}, {0x43, 0x0034, 0x02FF},
        {0x44, 0xFFFF, 0xFFFF}, {0x45, 0x0036, 0x02FF}, {0x46, 0x3456, 0xFFFF}, {0x47, 0x0012, 0x03FF},
        {0x55, 0x5678, 0xFFFF}, {0x56, 0x1234, 0xFFFF}, {0x57, 0x002A, 0x003F}, {0x40, 0x0000, 0x0800},
    };
    EXPECT_EQ(rig.Writes(SimProbe::kUnit, 1, 0x00, 0xFF), expected);
    EXPECT_EQ(rig.regs.getBase(), 0x0500u) << "the unit's probe-unit area";

    const SimMemWriter::Slot slot = rig.probe.MemWriterSlot(1, 5);
    EXPECT_EQ(slot.commits, 1u);
    EXPECT_EQ(slot.first, 0x01345000u) << "bit 8 of 0x43 was set before";
    EXPECT_EQ(slot.last, 0x0036FFFFu);
    EXPECT_EQ(slot.pagesMinus1, 0x00123456u);
    EXPECT_EQ(slot.triggerOffset, 0x2A12345678ull);
    EXPECT_TRUE(slot.started);
}

TEST(MemWriteCtl, StoredCountAndDoneStatus)
{
    ControllerRig rig;
    MemWriteCtl ctl(rig.regs);
    // Starts nonzero so that the check for 0 below proves a failed read still writes the count.
    uint32_t stored = 99;
    // Before any storage was started.
    VelResVStd<bool> r = ctl.ReadStored(2, stored);
    EXPECT_FALSE(r.getValue());
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.Msg(0).code, 0xF0100006u);
    EXPECT_EQ(stored, 0u);

    CaptureFifo fifo;
    fifo.slot = 2;
    ctl.Program(MemWriteParams{}, fifo);
    r = ctl.ReadStored(2, stored);
    EXPECT_FALSE(r.getValue());
    EXPECT_EQ(r.MsgCount(), 0u) << "started, not done";

    rig.probe.CompleteStorage(0, 2, 0x2ABCDEF);
    rig.probe.Poke(0x0152, 0x3C00); // bits 10-13 of 0x52 are no part of the count
    r = ctl.ReadStored(2, stored);
    EXPECT_TRUE(r.getValue());
    EXPECT_EQ(stored, 0x2ABCDEFu);

    fifo.slot = 4;
    ctl.Program(MemWriteParams{}, fifo);
    ctl.Abort(4);
    EXPECT_TRUE(rig.probe.MemWriterSlot(0, 4).done);
    // The mask keeps the slot in bits 12-15 and bit 10: 4 << 12 | 0x0400 is 0x4400.
    EXPECT_EQ(rig.probe.Peek(0x0140) & 0xF400, 0x4400) << "slot 4 selected, abort bit left set";
    EXPECT_TRUE(ctl.CheckDone().getValue());
}
