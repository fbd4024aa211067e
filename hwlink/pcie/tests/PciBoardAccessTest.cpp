/*
 * Drives the register wait of the board interface against a scripted register, so that the outcome
 * follows from a list of values and not from hardware. The tests cover the ways a wait can end:
 * condition met, fail bit seen, read failed, time limit passed, or stopped from another thread. An
 * unmet wait also returns 0, so the value read last is what tells a caller whether the condition
 * holds.
 */
#include "hwlink/pcie/PciBoardAccess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// One register whose reads return the values given in turn, the last one from then on; a
// value of kFails makes that read fail.
class ScriptedBoard : public PciBoardAccess
{
public:
    static constexpr quint32 kFails = 0xDEADDEAD;
    static constexpr quint32 kCode = 0x90030001;

    explicit ScriptedBoard(std::vector<quint32> values) : values(std::move(values)) {}

    quint32 ReadRegister(quint32 address, quint32& value) override
    {
        addresses.push_back(address);
        // The index stops at the last value while the count goes on, so the list must not be
        // empty: its size less one would wrap around.
        const quint32 next = values[std::min(reads++, values.size() - 1)];
        // A failed read leaves the caller's value untouched; the failed-read case relies on this
        // when it expects 0x00 from the read before.
        if (next == kFails)
            return kCode;
        value = next;
        return 0;
    }
    quint32 WriteRegister(quint32, quint32) override { return 0; }
    quint32 Write(const quint8*, quint32) override { return 0; }

    std::vector<quint32> values;
    std::vector<quint32> addresses;
    std::size_t reads = 0;
};

using Wait = PciBoardAccess::RegisterWait;

TEST(PciBoardAccess, WaitRegisterReadsUntilTheConditionAFailBitOrAFailedRead)
{
    // All cases wait for bit 0x40 and treat 0x80 as the fail bit. In the second case 0xFFFFFF3F
    // has both bits clear and goes on, while 0x140 & 0x40 gives 0x40 and ends the wait.
    const struct
    {
        const char* name;
        std::vector<quint32> values;
        quint32 code;
        quint32 last;
        std::size_t reads;
    } cases[] = {
        {"met at once", {0x41}, 0, 0x41, 1},
        {"met on the fourth read, bits outside the mask ignored",
         {0x00, 0xFFFFFF3F, 0x3F, 0x140},
         0,
         0x140,
         4},
        {"a fail bit ends it unmet", {0x00, 0x80}, 0, 0x80, 2},
        {"a failed read ends it with its code",
         {0x00, ScriptedBoard::kFails, 0x40},
         ScriptedBoard::kCode,
         0x00,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBoard board(c.values);
        quint32 value = 0;
        // With no pause and a limit of a minute, the script ends the wait long before the clock
        // could.
        EXPECT_EQ(board.WaitRegister(Wait{0x1C, 0x40, 0x40, 0x80, 60000, 0}, value), c.code);
        EXPECT_EQ(value, c.last);
        EXPECT_EQ(board.reads, c.reads);
        EXPECT_EQ(board.addresses, std::vector<quint32>(c.reads, 0x1C));
    }
}

TEST(PciBoardAccess, WaitRegisterPausesBetweenReadsAndEndsUnmetAfterItsLimit)
{
    using namespace std::chrono;
    ScriptedBoard board({0x00});
    // A start value other than 0 shows that the wait has stored what it read.
    quint32 value = 0xFF;
    const auto t0 = steady_clock::now();
    EXPECT_EQ(board.WaitRegister(Wait{0x08, 1, 1, 0, 100, 20}, value), 0u);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(100));
    EXPECT_EQ(value, 0u);
    // A read, then one after each pause until the limit has passed: at most 100 / 20 + 1.
    EXPECT_GE(board.reads, 2u);
    EXPECT_LE(board.reads, 6u);
}

TEST(PciBoardAccess, StopWaitsEndsTheWaitUnderWayAndEveryLaterOneAtOnce)
{
    using namespace std::chrono;
    ScriptedBoard board({0x00});
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(50));
        board.StopWaits();
    });
    quint32 value = 0;
    const auto t0 = steady_clock::now();
    // The ten-minute limit and the one-second pause leave the stop as the one thing that can end
    // this wait early.
    EXPECT_EQ(board.WaitRegister(Wait{0x08, 1, 1, 0, 600000, 1000}, value), 0u);
    stopper.join();
    EXPECT_EQ(value, 0u);

    const std::size_t reads = board.reads;
    EXPECT_EQ(board.WaitRegister(Wait{0x08, 1, 1, 0, 600000, 0}, value), 0u);
    // A wait begun after the stop still reads the register once, so its caller gets a current
    // value.
    EXPECT_EQ(board.reads, reads + 1);
    EXPECT_FALSE(board.Pause(600000));
    // A minute is generous for a slow machine, yet far below the limits given above.
    EXPECT_LT(steady_clock::now() - t0, seconds(60));
}

} // namespace
