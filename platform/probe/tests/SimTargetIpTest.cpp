/*
 * Exercises the simulated target IP and the eye scan at three entry points: requests through a
 * whole SimProbe, requests straight into SimTargetIp, and DRP accesses on a SimXcvr. Through the
 * probe a lane has to be synchronised before its IP answers, which the register sequence in
 * Synchronise does. Read pointers, vectors, the request log and scan state carry over from step to
 * step, so inserting or moving a request inside a test changes what later checks see.
 */
#include "platform/probe/SimProbe.h"

#include <gtest/gtest.h>

namespace {

// Without incrementing, all count bytes come from the one address, which is how a port such as the
// ROM at 0x00 is streamed; with it, each byte comes from the next address.
SimTargetIp::Request Read(uint8_t address, uint16_t count, bool incrementing = false)
{
    SimTargetIp::Request r;
    r.address = address;
    r.read = true;
    r.incrementing = incrementing;
    r.count = count;
    return r;
}

SimTargetIp::Request Write(uint8_t address, std::vector<uint8_t> values, bool incrementing = false)
{
    SimTargetIp::Request r;
    r.address = address;
    r.incrementing = incrementing;
    // The size has to be taken before values is moved from on the next line.
    r.count = static_cast<uint16_t>(values.size());
    r.values = std::move(values);
    return r;
}

// Brings channel code of unit 0 through its state machine to completed
// (state 8), as a link does before it talks to the IP.
void Synchronise(SimProbe& probe, uint8_t code)
{
    auto write = [&](uint8_t reg, uint16_t value, uint16_t mask) { probe.Write(0x100 | reg, value, mask); };
    auto read = [&](uint8_t reg) {
        uint16_t v = 0;
        probe.Read(0x100 | reg, v);
        return v;
    };
    write(0x1D, code, 0x00FF);
    // Raising and then dropping bit 2 resets the QPLL; without this pulse it does not lock. The
    // reads of 0x1F in the loop below are themselves what brings the lock nearer, so the empty
    // loop body is enough.
    write(0x1E, 0x0004, 0x0004);
    write(0x1E, 0x0000, 0x0004);
    for (int i = 0; i < 10 && !(read(0x1F) & 1); ++i) {
    }
    write(0x20, 0, 0x0004);
    write(0x24, 0, 0x8000);
    write(0x27, 1, 0x0005);
    // Each read of 0x3A moves the state machine on by one, from 1 up to 6, where it stays until
    // the stop bit written below lets it complete.
    for (int i = 0; i < 7; ++i)
        read(0x3A);
    write(0x27, 2, 0x0002);
}

} // namespace

TEST(SimTargetIp, AnswersOnlyOnASynchronisedLaneAndReadsItsRomAcrossRequests)
{
    SimProbe probe;
    EXPECT_FALSE(probe.TargetIpAccess(Read(0x00, 4)).answered);

    Synchronise(probe, 0);
    // Software reads the ROM as two requests, 252 and 4 registers.
    const auto first = probe.TargetIpAccess(Read(0x00, 252));
    // The address is again 0x00, yet this request continues where the first one stopped and gives
    // ROM bytes 252 to 255.
    const auto second = probe.TargetIpAccess(Read(0x00, 4));
    ASSERT_TRUE(first.answered);
    EXPECT_EQ(first.status, 0);
    ASSERT_EQ(first.bytes.size(), 252u);
    ASSERT_EQ(second.bytes.size(), 4u);
    std::vector<uint8_t> rom(first.bytes);
    rom.insert(rom.end(), second.bytes.begin(), second.bytes.end());
    const auto image = SimTargetIp::RomImage(probe.scenario().target);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), image.begin()));
    EXPECT_EQ(rom[0], 0x01);
    EXPECT_EQ(rom[2], 0x00);
    EXPECT_EQ(rom[3], 0x11);
    EXPECT_EQ(rom[17], 0xFF);
    EXPECT_EQ(rom[18], 1); // ECO support

    // The pointer wrapped; a new synchronisation restarts it, too.
    EXPECT_EQ(probe.TargetIpAccess(Read(0x00, 2)).bytes, (std::vector<uint8_t>{0x01, 0x00}));
    Synchronise(probe, 0);
    // Two bytes were read since the wrap, so without a restart this would return rom[2], which is
    // 0x00, instead of the 0x01 at the start.
    EXPECT_EQ(probe.TargetIpAccess(Read(0x00, 1)).bytes, (std::vector<uint8_t>{0x01}));

    // ECO id, low byte first, over an incrementing read.
    EXPECT_EQ(probe.TargetIpAccess(Read(0x3D, 2, true)).bytes, (std::vector<uint8_t>{0x02, 0x01}));

    // A pulled cable silences the IP.
    probe.SetCablePlugged(0, 0, false);
    EXPECT_FALSE(probe.TargetIpAccess(Read(0x3D, 2, true)).answered);
    // Lane 1 never synchronised.
    auto other = Read(0x00, 1);
    other.index = 1;
    EXPECT_FALSE(probe.TargetIpAccess(other).answered);
}

TEST(SimTargetIp, RegisterMeanings)
{
    SimScenario scenario = SimScenario::Default();
    // Three units leave 0x13 without a unit behind it, which the refused cases below rely on.
    scenario.target.captureUnits = 3;
    SimTargetIp ip(scenario);
    auto run = [&](const SimTargetIp::Request& r) { return ip.Access(r, true, 1); };

    // Nibbles: written values are kept per unit, reads give the clock status.
    EXPECT_EQ(run(Write(0x08, {0x31})).status, 0);
    EXPECT_EQ(run(Write(0x09, {0x0A})).status, 0);
    ip.SetClockStatus(0, 0, 1, 0x2);
    ip.SetClockStatus(0, 0, 2, 0x1);
    // The pointer is kept while further requests run, so the checks below look at live state and
    // not at a snapshot.
    const SimTargetIp::Ip* state = ip.Find(0, 0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->units[0].written, 0x1);
    EXPECT_EQ(state->units[1].written, 0x3);
    EXPECT_EQ(state->units[2].written, 0xA);
    EXPECT_EQ(run(Read(0x08, 2, true)).bytes, (std::vector<uint8_t>{0x20, 0x01}));

    // Command 4 starts new vectors; the ports collect bytes.
    run(Write(0x07, {4}));
    run(Write(0x11, {0xAA, 0xBB}));
    run(Write(0x07, {4}));
    run(Write(0x21, {0x01, 0x02, 0x03}));
    run(Write(0x21, {0x04}));
    // The second command 4 did not empty the trigger vector. A vector is replaced at the first
    // write to its port after the command, and later writes append, as the two control requests
    // show.
    EXPECT_EQ(state->units[1].trigger, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(state->units[1].control, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04}));
    run(Write(0x07, {4}));
    run(Write(0x11, {0xCC}));
    EXPECT_EQ(state->units[1].trigger, (std::vector<uint8_t>{0xCC}));
    EXPECT_EQ(state->units[1].control.size(), 4u);

    // Status vector read-out, restarted by command 1.
    ip.SetStatusVector(0, 0, 0, {0x11, 0x22});
    // Reading one byte past the two-byte vector gives zero and is not an error.
    EXPECT_EQ(run(Read(0x20, 3)).bytes, (std::vector<uint8_t>{0x11, 0x22, 0x00}));
    run(Write(0x07, {1}));
    EXPECT_EQ(run(Read(0x20, 1)).bytes, (std::vector<uint8_t>{0x11}));
    EXPECT_EQ(state->commands, (std::vector<uint8_t>{4, 4, 4, 1}));

    run(Write(0x30, {0x15}));
    EXPECT_EQ(run(Read(0x30, 1)).bytes, (std::vector<uint8_t>{0x15}));

    // Refused whole: unknown, read-only and write-only registers.
    struct Case
    {
        SimTargetIp::Request request;
        const char* what;
    };
    for (const Case& c : {Case{Read(0x05, 1), "unknown"}, Case{Write(0x00, {1}), "ROM write"},
                          Case{Read(0x10, 1), "trigger read"}, Case{Write(0x3D, {1}), "ECO write"},
                          Case{Read(0x13, 1), "no unit 3"}, Case{Write(0x2F, {1, 2}, true), "runs past"}}) {
        const auto reply = run(c.request);
        EXPECT_TRUE(reply.answered) << c.what;
        EXPECT_EQ(reply.status, 0x2) << c.what;
        EXPECT_TRUE(reply.bytes.empty()) << c.what;
    }
    EXPECT_EQ(run(Write(0x2F, {1, 2}, true)).status, 0x2);
    // The incrementing write from 0x2F would have put its second value, 2, into 0x30. The kept
    // 0x15 shows that a refused request changes nothing, not even a register that accepts writes
    // by itself.
    EXPECT_EQ(state->fifoSelect, 0x15);

    // Without ECO support the ECO registers are unknown.
    SimTarget target = ip.Target();
    target.ecoSupport = 0;
    ip.SetTarget(target);
    EXPECT_EQ(run(Read(0x3D, 2, true)).status, 0x2);

    // The two faults differ for the caller: the first still answers, with status 1, while the
    // second gives no answer at all.
    ip.SetFaults({true, false});
    const auto busy = run(Read(0x07, 1));
    EXPECT_TRUE(busy.answered);
    EXPECT_EQ(busy.status, 0x1);
    ip.SetFaults({false, true});
    EXPECT_FALSE(run(Read(0x07, 1)).answered);
    // Refused, busy and unanswered requests are logged too, so adding a request anywhere above
    // changes this number.
    EXPECT_EQ(ip.Requests().size(), 25u);
}

TEST(SimEyeScan, MeasuresTheDeterministicEyeOnTheChannelPort)
{
    SimProbe probe;
    probe.WithXcvr([](SimXcvr& x) {
        auto write = [&](uint16_t address, uint16_t value, uint16_t mask, bool first, bool last) {
            // Port 0 is the COMMON block and the lanes follow it, so port 2 is lane 1, the lane
            // that LastPoint and Measurements are asked about below.
            x.DrpWrite(0, 0, 2, address, value, mask, first, last);
        };
        auto read = [&](uint16_t address) {
            uint32_t v = 0;
            x.DrpRead(0, 0, 2, address, v);
            return v;
        };
        EXPECT_EQ(read(0x0066) & 3, 2u); // 10.3125 Gb/s: 64-bit receiver

        // Enable, then one point at x = -24, y = 80.
        write(0x003C, 0x0100, 0x0100, true, true);
        const int x0 = -24;
        // The offset is an 11-bit two's complement number: -24 becomes 0x7E8, with bit 11 set
        // 0xFE8, and 0xFE80 once shifted to its place. This write opens a batch that the start
        // command closes, so the point is in place when the scan starts.
        write(0x004F, static_cast<uint16_t>(((1 << 11) | (x0 & 0x7FF)) << 4), 0xFFF0, true, false);
        write(0x0097, static_cast<uint16_t>(0x0200 | (80 << 2)), 0x07FC, false, false);
        write(0x003C, 1 << 10, 0xFC00, false, true);
        EXPECT_EQ(read(0x0253), 0x5u); // done at the first look, state 2
        EXPECT_EQ(read(0x0251), 2048u * 8 + 128u * 16);
        EXPECT_EQ(read(0x0252), 0xFFFFu);
        const SimEyeScan::Point p = x.EyeScan().LastPoint(0, 0, 1);
        EXPECT_EQ(p.x, -24);
        EXPECT_EQ(p.y, 80);
        EXPECT_TRUE(p.pass);

        // Back to waiting; the inside of the eye is clean; a start needs the
        // enable bit.
        write(0x003C, 0, 0xFC00, true, true);
        EXPECT_EQ(read(0x0253), 0u);
        write(0x004F, 0, 0xFFF0, true, false);
        write(0x0097, static_cast<uint16_t>(0x0400 | (64 << 2)), 0x07FC, false, false);
        write(0x003C, 1 << 10, 0xFC00, false, true);
        EXPECT_EQ(read(0x0253), 0x5u);
        EXPECT_EQ(read(0x0251), 0u);
        // The mask 0xFD00 also covers the enable bit 0x0100, so this write stops the scan and
        // disables it. The start that follows is ignored and the measurement count stays at 2.
        write(0x003C, 0, 0xFD00, true, true);
        write(0x003C, 1 << 10, 0xFC00, true, true);
        EXPECT_EQ(read(0x0253), 0u);
        EXPECT_EQ(x.EyeScan().Measurements(0, 0, 1), 2u);

        // Knobs: no samples, never done, errors at the centre.
        x.EyeScan().Settings().samples = 0;
        x.EyeScan().Settings().donePolls = 0;
        x.EyeScan().Settings().centreErrors = 1;
        write(0x003C, 0x0100, 0xFD00, true, true);
        write(0x004F, 0, 0xFFF0, true, false);
        write(0x0097, 0, 0x07FC, false, false);
        write(0x003C, 1 << 10, 0xFC00, false, true);
        // The value 0x2 is state 1 with the done bit clear, against 0x5 for state 2 with done set.
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(read(0x0253), 0x2u);
        EXPECT_EQ(read(0x0251), 5u);
        EXPECT_EQ(read(0x0252), 0u);
    });
}
