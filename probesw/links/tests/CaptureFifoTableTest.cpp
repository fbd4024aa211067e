/*
 * Fills the table's sixteen slots, asks for one too many, then frees a slot and takes it again, to
 * show that the lowest free slot is handed out.
 */
#include "probesw/links/CaptureFifoTable.h"

#include <gtest/gtest.h>

TEST(CaptureFifoTable, SixteenSlotsLowestFreeFirst)
{
    CaptureFifoTable table;
    for (uint32_t i = 0; i < 16; ++i) {
        const VelResVStd<uint32_t> r = table.Allocate(i * 256, i * 256 + 255);
        EXPECT_EQ(r.getValue(), i);
        EXPECT_EQ(r.MsgCount(), 0u);
    }
    EXPECT_EQ(table.At(5).first, 5u * 256);
    EXPECT_EQ(table.At(5).slot, 5u);
    EXPECT_EQ(table.At(5).used, 1);

    const VelResVStd<uint32_t> full = table.Allocate(0, 1);
    // The value 0 is also a valid slot, so only the message tells a full table from a success.
    EXPECT_EQ(full.getValue(), 0u);
    ASSERT_EQ(full.MsgCount(), 1u);
    EXPECT_EQ(full.Msg(0).code, 0xF0100003u);
    EXPECT_EQ(full.Msg(0).severity, StatusSeverity::Critical);
    EXPECT_EQ(full.Msg(0).text, "");

    table.Release(3);
    EXPECT_EQ(table.At(3).used, 0);
    EXPECT_EQ(table.At(3).first, 0u);
    table.Release(99); // beyond the table: nothing
    const VelResVStd<uint32_t> again = table.Allocate(7000, 7100);
    // Slot 3 is the only free one, as releasing 99 changed nothing.
    EXPECT_EQ(again.getValue(), 3u);
    EXPECT_EQ(table.At(3).last, 7100u);
}
