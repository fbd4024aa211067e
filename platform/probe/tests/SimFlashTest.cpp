/*
 * Drives the flash model the way a driver would, through registers and command packets, and checks
 * the data, reply flags and status bits that come back. SendPacket returns the interpreter status,
 * and WaitReply returns the answer: the command in the top byte with the flags below it, then the
 * address, then data for a page read. Flash content lasts as long as its rig, so the order of
 * erases and programs within a test matters, and a test that needs a blank device or other faults
 * can make a new rig.
 */
#include "SimTestRig.h"

#include <gtest/gtest.h>

// Reply flags and interpreter status bits, with the status codes the flash
// driver turns them into.
namespace {
constexpr uint32_t kReplyUnknownCommand = 1u << 20; // FlashUnknownCmd
constexpr uint32_t kReplyMismatch = 1u << 21;       // FlashReadbackMismatch
constexpr uint32_t kReplyDeviceFailure = 1u << 22;  // FlashDeviceFailure
constexpr uint32_t kReplyRestricted = 1u << 23;     // FlashRestrictedSection
constexpr uint16_t kBusy = 0x1;                     // still busy after a flush: InterpStillBusy
constexpr uint16_t kDone = 0x2;                     // never set: InterpTimeout
constexpr uint16_t kOverflow = 0x4;                 // InterpFifoOverflow
constexpr uint16_t kUnknownIndex = 0x8;             // InterpUnknownIndex

// These bits have this meaning in replies only. In a page program sent to the model, bits 21 and
// 22 ask for an erase first and bit 23 marks the last page, the one that is answered.
constexpr uint32_t kFlags = kReplyUnknownCommand | kReplyMismatch | kReplyDeviceFailure | kReplyRestricted;

uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // The top byte is widened before the shift because a uint8_t promotes to signed int, where a
    // value of 0x80 or more would be shifted into the sign bit.
    return b0 | (b1 << 8) | (b2 << 16) | (uint32_t(b3) << 24);
}

// Builds a page program packet: command word, address, then the data words. The low byte of the
// command is the length minus one, so 256 bytes give 0xFF and 64 data words, 66 words in all. The
// length should be a multiple of 4 from 4 to 256, since the data is added in whole words.
std::vector<uint32_t> Page(uint32_t address, uint32_t flags, uint8_t fill, std::size_t bytes = 256)
{
    std::vector<uint32_t> words{0x31000100u | uint32_t((bytes - 1) & 0xFF) | flags, address};
    for (std::size_t i = 0; i < bytes / 4; ++i)
        words.push_back(Pack(fill, fill, fill, fill));
    return words;
}

} // namespace

TEST(SimFlash, IdentifyReportsTheDeviceIdentity)
{
    SimTestRig rig;
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    EXPECT_EQ(rig.regs.Read(0xD7) & 0x100, 0) << "not identified before the start bit";
    // Bit 15 starts an identification. Its result is spread over two registers: 0xD7 has the done
    // bit 8 above the manufacturer byte, and 0xD8 has the memory type above the density.
    rig.regs.Write(0xD7, 0x8000, 0x8000);
    const uint16_t id = rig.regs.Read(0xD7);
    EXPECT_TRUE(id & 0x100);
    EXPECT_EQ(id & 0xFF, 0x20);
    EXPECT_EQ(rig.regs.Read(0xD8), 0xBA39);

    // A device that differs from its ROM record (FlashManufacturerIdMismatch, FlashMemoryTypeMismatch,
    // FlashDensityMismatch).
    SimFlash::Faults f;
    f.overrideIdentity = true;
    f.identity = {0xC2, 0x20, 0x3A};
    rig.probe.SetFlashFaults(f);
    rig.regs.Write(0xD7, 0x8000, 0x8000);
    // The done bit 0x100 together with the overridden manufacturer 0xC2. The changed identity
    // shows after a new start bit.
    EXPECT_EQ(rig.regs.Read(0xD7) & 0x1FF, 0x1C2);
    EXPECT_EQ(rig.regs.Read(0xD8), 0x203A);

    // Identification that never completes (FlashNotReady after 100 reads).
    f = {};
    // The previous run left the done bit set, so the loop below also shows that a new start clears
    // it from the first read on.
    f.identifyNeverDone = true;
    rig.probe.SetFlashFaults(f);
    rig.regs.Write(0xD7, 0x8000, 0x8000);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(rig.regs.Read(0xD7) & 0x100, 0);
}

TEST(SimFlash, PageProgramOnlyClearsBitsAndReadsBack)
{
    SimTestRig rig;
    // First page of a 64 KiB block: erased first, then programmed.
    EXPECT_EQ(rig.SendPacket(Page(0x10000, 1u << 21, 0x0F)) & (kDone | kOverflow | kUnknownIndex), kDone);
    EXPECT_TRUE(rig.WaitReply(3).empty()) << "only the last page is answered";
    // Programming over it without an erase can only clear bits: 0x0F & 0xF0.
    rig.SendPacket(Page(0x10000, 1u << 23, 0xF0));
    const auto reply = rig.WaitReply();
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0] >> 24, 0x31u);
    // The flash now holds 0x00 where the packet asked for 0xF0, and the read-back after
    // programming reports the difference.
    EXPECT_EQ(reply[0] & kFlags, kReplyMismatch);
    EXPECT_EQ(reply[1], 0x10000u);

    rig.SendPacket({0x320000FFu, 0x10000});
    const auto page = rig.WaitReply();
    // A page read answers with the command word and the address, then 256 bytes as 64 words, so
    // the data is at indices 2 to 65.
    ASSERT_EQ(page.size(), 66u);
    EXPECT_EQ(page[0] & kFlags, 0u);
    EXPECT_EQ(page[2], 0u);
    EXPECT_EQ(page[65], 0u);

    // The next 64 KiB-block page erases again, so the same page programs cleanly.
    rig.SendPacket(Page(0x10000, (1u << 21) | (1u << 23), 0x5A));
    EXPECT_EQ(rig.WaitReply()[0] & kFlags, 0u);
    rig.SendPacket({0x320000FFu, 0x10000});
    EXPECT_EQ(rig.WaitReply()[2], Pack(0x5A, 0x5A, 0x5A, 0x5A));
}

TEST(SimFlash, SectorEraseRestoresOnes)
{
    SimTestRig rig;
    rig.SendPacket(Page(0x2000, 1u << 22, 0x00));
    // Sent without bit 22: the sector was already erased for the page before, and erasing again
    // here would wipe that page.
    rig.SendPacket(Page(0x2100, 1u << 23, 0x00));
    rig.WaitReply();
    // The erase command takes the first and the last address, both included. This range is one
    // 256-byte page, so the neighbour at 0x2100 must keep its zeros.
    rig.SendPacket({0x30800000u, 0x2000, 0x20FF});
    const auto reply = rig.WaitReply();
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0] >> 24, 0x30u);
    EXPECT_EQ(reply[1], 0x2000u);
    rig.SendPacket({0x320000FFu, 0x2000});
    const auto page = rig.WaitReply();
    EXPECT_EQ(page[2], 0xFFFFFFFFu);
    EXPECT_EQ(page[2 + 0x100 / 4 - 1], 0xFFFFFFFFu);
    rig.SendPacket({0x320000FFu, 0x2100});
    EXPECT_EQ(rig.WaitReply()[2], 0u) << "past the erased range";
}

TEST(SimFlash, FaultKnobsSetTheReplyAndStatusBits)
{
    struct Case
    {
        const char* name;
        SimFlash::Faults faults;
        std::vector<uint32_t> packet;
        uint8_t interpreter;
        uint16_t status; // interpreter status bits expected (besides busy)
        uint32_t flags;  // reply flags expected; ~0 for no reply
    };
    // Makes a Faults with one knob turned: the lambda passed in edits a default-made object, and
    // the rest of the knobs stay at their defaults.
    auto f = [](auto set) {
        SimFlash::Faults x;
        set(x);
        return x;
    };
    const std::vector<uint32_t> lastPage = Page(0, (1u << 21) | (1u << 23), 0x11);
    const Case cases[] = {
        {"clean", {}, lastPage, 0, kDone, 0},
        {"verify", f([](auto& x) { x.verifyFails = true; }), lastPage, 0, kDone, kReplyMismatch},
        {"device", f([](auto& x) { x.deviceFailure = true; }), lastPage, 0, kDone, kReplyDeviceFailure},
        {"restricted",
         f([](auto& x) { x.restricted = true; }),
         {0x30800000u, 0, 0xFFF},
         0,
         kDone,
         kReplyRestricted},
        {"section 3 without enable",
         {},
         Page(0xFFF000, (1u << 20) | (1u << 22) | (1u << 23), 0),
         0,
         kDone,
         kReplyRestricted},
        {"unknown command", {}, {0x37000000u, 0}, 0, kDone, kReplyUnknownCommand},
        {"unknown interpreter", {}, {0x320000FFu, 0}, 3, kDone | kUnknownIndex, ~0u},
        {"overflow", f([](auto& x) { x.overflow = true; }), {0x320000FFu, 0}, 0, kDone | kOverflow, 0},
        {"never done", f([](auto& x) { x.neverDone = true; }), {0x320000FFu, 0}, 0, 0, 0},
        {"no reply", f([](auto& x) { x.noReply = true; }), lastPage, 0, kDone, ~0u},
    };
    // Each case gets its own rig, so neither the faults nor the programmed page of one case can
    // affect the next.
    for (const auto& c : cases) {
        SimTestRig rig;
        rig.probe.SetFlashFaults(c.faults);
        const uint16_t status = rig.SendPacket(c.packet, c.interpreter, 50);
        // The busy bit is left out of the comparison, as the table states expectations for the
        // other three bits only.
        EXPECT_EQ(status & (kDone | kOverflow | kUnknownIndex), c.status) << c.name;
        const auto reply = rig.WaitReply(5);
        if (c.flags == ~0u) {
            EXPECT_TRUE(reply.empty()) << c.name;
        } else {
            ASSERT_FALSE(reply.empty()) << c.name;
            EXPECT_EQ(reply[0] & kFlags, c.flags) << c.name;
        }
    }
}

TEST(SimFlash, BusyInterpreterSurvivesAFlushAndDiscardCountIsReported)
{
    SimTestRig rig;
    SimFlash::Faults f;
    f.stuckBusy = true;
    f.discardedCount = 3;
    rig.probe.SetFlashFaults(f);
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    EXPECT_TRUE(rig.regs.Read(0xDB) & kBusy);
    // Bit 12 of 0xD9 is the flush. Busy must still read as set after it, which is the condition
    // the driver reports as InterpStillBusy.
    rig.regs.Write(0xD9, 0x1000, 0x1000);
    EXPECT_TRUE(rig.regs.Read(0xDB) & kBusy);
    EXPECT_EQ(rig.regs.Read(0xDE), 3);

    // Halves beyond the announced packet length overflow the FIFO.
    SimTestRig second;
    second.regs.SelectArea(RegBlock::kPlatformArea, 0);
    // The length field holds the number of words minus one, so 0 announces a single word.
    second.regs.Write(0xD9, 0x0000, 0xFFF); // one word
    // A word travels low half first: 0x00FF and 0x3200 make the page read 0x320000FF. The third
    // half has no place in the announced word.
    const uint16_t halves[] = {0x00FF, 0x3200, 0x1111};
    const uint16_t masks[] = {0xFFFF, 0xFFFF, 0xFFFF};
    const uint16_t count = 3;
    const uint8_t flag = 0;
    second.regs.WriteBlock(0xDA, halves, masks, &count, &flag);
    EXPECT_TRUE(second.regs.Read(0xDB) & kOverflow);
}

TEST(SimFlash, SectionThreeReadLoadsTheFeatureFifo)
{
    SimTestRig rig;
    rig.regs.SelectArea(RegBlock::kPlatformArea, 0);
    // Bit 12 of 0xD7 enables section 3. Without it, a command with the section bit 20 is answered
    // as restricted, as in the fault table above.
    rig.regs.Write(0xD7, 0x1000, 0x1000);
    rig.SendPacket({0x321000FFu, 0xFFF000});
    const auto page = rig.WaitReply();
    ASSERT_EQ(page.size(), 66u);
    EXPECT_EQ(page[0] & kFlags, 0u);
    EXPECT_EQ(page[2] & 0xFF, 1u) << "encoding version";

    rig.regs.Write(0xFB, 0, 0); // strobe
    // The first read after a strobe gives the status bits and the length, 54. The reads that
    // follow give one byte each, with bit 15 marking it as valid, so the first byte reads as
    // 0x8001 for version 1.
    EXPECT_EQ(rig.regs.Read(0xFB), 0xC000 | 54);
    std::string serial;
    std::vector<uint16_t> bytes;
    for (int i = 0; i < 54; ++i)
        bytes.push_back(rig.regs.Read(0xFB));
    for (int i = 1; i <= 16; ++i)
        serial += static_cast<char>(bytes[i] & 0xFF);
    EXPECT_EQ(bytes[0], 0x8001);
    EXPECT_EQ(serial, "SIMPROBE00000001");
    EXPECT_EQ(rig.regs.Read(0xFB) & 0x8000, 0) << "past the block";

    // Status and length knobs (FeaturesNoParams, FeaturesLengthMismatch).
    SimFlash::Faults f;
    f.featureLength = 53;
    rig.probe.SetFlashFaults(f);
    // The page is read again after the length knob changes, as the read is what loads the block.
    // The status override further down is seen after a strobe alone.
    rig.regs.Write(0xD7, 0x1000, 0x1000);
    rig.SendPacket({0x321000FFu, 0xFFF000});
    rig.WaitReply();
    rig.regs.Write(0xFB, 0, 0);
    EXPECT_EQ(rig.regs.Read(0xFB), 0xC000 | 53);
    f.overrideFeatureStatus = true;
    f.featureStatus = 0x8036;
    rig.probe.SetFlashFaults(f);
    rig.regs.Write(0xFB, 0, 0);
    // Compared with the normal 0xC036 the length is still 54, but bit 14 is clear.
    EXPECT_EQ(rig.regs.Read(0xFB), 0x8036);
}

TEST(SimFlash, ShortPageReadReply)
{
    SimTestRig rig;
    SimFlash::Faults f;
    f.shortReadReply = true;
    rig.probe.SetFlashFaults(f);
    rig.SendPacket({0x320000FFu, 0});
    // Ten words instead of the 66 of a full page read, so a reader that trusts the requested
    // length would run past the end.
    EXPECT_EQ(rig.WaitReply().size(), 10u);
}

TEST(SimFlash, PacketsShorterThanTheirCommandStayInsideThePacket)
{
    // Each packet lacks the words its command would take (address, data);
    // the model must answer from what arrived, never read past it.
    const std::vector<std::vector<uint32_t>> packets = {
        {0x31800100u | 0xFF},             // page program: no address, no data
        {0x31800100u | 0xFF, 0x3000},     // page program: no data
        {0x31800100u | 0xFF, 0x3000, 0u}, // page program: 4 of 256 bytes
        {0x30800000u},                    // sector erase: no addresses
        {0x320000FFu},                    // page read: no address
    };
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SimTestRig rig;
        EXPECT_EQ(rig.SendPacket(packets[i]) & (kDone | kOverflow), kDone) << "packet " << i;
        const auto reply = rig.WaitReply();
        ASSERT_FALSE(reply.empty()) << "packet " << i;
        // Even a packet without an address is answered, with its own command in the top byte. The
        // page programs here carry bit 23, without which no reply would be due.
        EXPECT_EQ(reply[0] >> 24, packets[i][0] >> 24) << "packet " << i;
    }
    // The 4 carried bytes of the third packet were programmed, the rest not.
    SimTestRig rig;
    rig.SendPacket(packets[2]);
    rig.WaitReply();
    rig.SendPacket({0x320000FFu, 0x3000});
    const auto page = rig.WaitReply();
    ASSERT_EQ(page.size(), 66u);
    EXPECT_EQ(page[2], 0u);
    // Data that did not arrive is not programmed: the second word still reads as erased, not as
    // zeros.
    EXPECT_EQ(page[3], 0xFFFFFFFFu);
}
