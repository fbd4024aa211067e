/*
 * Checks the upload controller at register level. A ControllerRig connects it to a simulated
 * probe, Program turns transfer parameters and a FIFO slot into register writes, and the tests
 * compare the recorded writes and the state of the simulated reader's slot.
 */
#include "probesw/links/CaptureFifoCtl.h"
#include "ControllerRig.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/TransferParams.h"

#include <gtest/gtest.h>

using Write = ControllerRig::Write;

TEST(CaptureFifoCtl, ProgramWritesItsRegistersInOrderAndStarts)
{
    ControllerRig rig;
    CaptureFifoCtl ctl(rig.regs);
    ctl.SetUnit(1);
    TransferParams t;
    t.flag = 1;
    t.infoWords = 0x5'0000'0001ull;
    t.sampleWords = 0x3'1234'5679ull;
    t.blocks = 0x00020003;
    t.uuid = 0xCAFEF00D;
    CaptureFifo fifo;
    fifo.slot = 9;
    fifo.first = 0x00010000;
    fifo.last = 0x0001FFFF;
    ctl.Program(t, fifo);

    // Counts are written less one and split into 16-bit parts, lowest first: 0x3'1234'5679 sample
    // words become 0x5678, 0x1234 and 0x3 in 0x78 to 0x7A, and 0x00020003 blocks become 2 and 2.
    // The comparison also fixes the order, with the start bit 0x0800 last.
    const std::vector<Write> expected = {
        {0x70, 0x9000, 0xF000}, {0x70, 0x0400, 0x0400}, {0x70, 0x0100, 0x0100}, {0x71, 0x0000, 0xFFFF},
        {0x72, 0x0001, 0x02FF}, {0x73, 0xFFFF, 0xFFFF}, {0x74, 0x0001, 0x02FF}, {0x75, 0x0000, 0xFFFF},
        {0x76, 0x0000, 0xFFFF}, {0x77, 0x0005, 0x0007}, {0x78, 0x5678, 0xFFFF}, {0x79, 0x1234, 0xFFFF},
        {0x7A, 0x0003, 0x0007}, {0x7E, 0x0002, 0xFFFF}, {0x7F, 0x0002, 0x03FF}, {0x66, 0xF00D, 0xFFFF},
        {0x67, 0xCAFE, 0xFFFF}, {0x70, 0x0000, 0x0400}, {0x70, 0x0800, 0x0800},
    };
    EXPECT_EQ(rig.Writes(SimProbe::kMemory, 1, 0x00, 0xFF), expected);
    EXPECT_EQ(rig.regs.getBase(), 0x0700u) << "the unit's memory area";

    const SimFifoReader::Slot slot = rig.probe.FifoReaderSlot(1, 9);
    EXPECT_EQ(slot.commits, 1u);
    EXPECT_EQ(slot.starts, 1u);
    EXPECT_TRUE(slot.flag);
    EXPECT_EQ(slot.infoWordsMinus1, 0x500000000ull);
    EXPECT_EQ(slot.uuid, 0xCAFEF00Du);
}

TEST(CaptureFifoCtl, DoneBitPerSlotAndAbort)
{
    ControllerRig rig;
    SimFifoReader::Faults slow;
    // Two polls read busy and the third reads done, so the number of IsDone calls below matters.
    slow.polls = 2;
    rig.probe.SetUploadFaults(slow);
    CaptureFifoCtl ctl(rig.regs);
    TransferParams t;
    CaptureFifo fifo;
    fifo.slot = 3;
    EXPECT_FALSE(ctl.IsDone(3));
    ctl.Program(t, fifo);
    EXPECT_FALSE(ctl.IsDone(3));
    EXPECT_FALSE(ctl.IsDone(3));
    EXPECT_TRUE(ctl.IsDone(3));
    EXPECT_FALSE(ctl.IsDone(4));

    fifo.slot = 6;
    ctl.Program(t, fifo);
    ctl.Abort(6);
    // SetUnit was not called, so this is unit 0's register.
    EXPECT_EQ(rig.probe.WritesTo(0x0370).back().mask, 0x0200);
    EXPECT_FALSE(rig.probe.FifoReaderSlot(0, 6).running);
    // The aborted slot is free again: it reports done, so a unit that was
    // transferring can end its upload.
    EXPECT_TRUE(ctl.IsDone(6));
}
