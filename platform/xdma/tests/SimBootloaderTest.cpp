/*
 * Drives the simulated bootloader through its register and page interface the way an update does.
 * Pages cuts S-record text into pages, EnterLoader brings a Sim to the point where it takes them,
 * and Send writes them in order. The tests then judge the outcome by polling status registers,
 * because a page with bad content is still accepted by Write. Order matters: a page sent before
 * the ready bit has risen ends in an error code. Each scenario builds its own Sim, so no state
 * passes between them.
 */
#include "platform/xdma/SimBootloader.h"
#include "platform/xdma/SimSRecImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Sim = SimBootloader;

// Pages as the update sends them: the header word, whole lines up to 1018 bytes, zeros.
std::vector<std::vector<uint8_t>> Pages(const std::string& image)
{
    std::vector<std::vector<uint8_t>> pages;
    std::vector<uint8_t> page;
    auto flush = [&] {
        // Keeps the last flush from adding a page without records when the image is empty.
        if (page.empty())
            return;
        std::vector<uint8_t> packet(Sim::kPageSize, 0);
        const uint32_t header = Sim::kPageHeader;
        std::memcpy(packet.data(), &header, 4);
        std::memcpy(packet.data() + 4, page.data(), page.size());
        pages.push_back(packet);
        page.clear();
    };
    std::size_t pos = 0;
    while (pos < image.size()) {
        // Needs CRLF at the end of the last line too: without one, npos + 2 wraps round to 1 and
        // the loop would step back.
        const std::size_t end = image.find("\r\n", pos) + 2;
        // A line never straddles two pages. A record of 32 data bytes takes 80 characters with its
        // line end, so 12 of them (960) fit, while a 13th would make 1040 and starts the next
        // page.
        if (page.size() + (end - pos) >= 1019)
            flush();
        page.insert(page.end(), image.begin() + std::ptrdiff_t(pos), image.begin() + std::ptrdiff_t(end));
        pos = end;
    }
    flush();
    return pages;
}

uint32_t Read(Sim& sim, uint32_t address)
{
    // A read that fails and leaves the value alone shows up as 0xDEAD instead of a plausible 0.
    uint32_t value = 0xDEAD;
    EXPECT_EQ(sim.ReadRegister(address, value), 0u);
    return value;
}

// Polls a register until (value & mask) == want, at most 100 reads.
bool PollFor(Sim& sim, uint32_t address, uint32_t mask, uint32_t want)
{
    // There is no sleep between reads, so the limit counts accesses and not time.
    for (int i = 0; i < 100; ++i) {
        if ((Read(sim, address) & mask) == want)
            return true;
    }
    return false;
}

// Reset, disable, wait for ready, enable: the bootloader then takes pages.
void EnterLoader(Sim& sim)
{
    // An ASSERT in a helper leaves only the helper; the calling test runs on with the Sim in
    // whatever state it reached.
    ASSERT_EQ(sim.WriteRegister(Sim::kKernelReset, 1), 0u);
    ASSERT_TRUE(PollFor(sim, Sim::kSoftwareRevision, 0xFFFF, 0xFFFE));
    // Read, change and write back, so that only the enable bit changes.
    ASSERT_EQ(sim.WriteRegister(Sim::kBootloader, Read(sim, Sim::kBootloader) & ~Sim::kEnableBit), 0u);
    ASSERT_TRUE(PollFor(sim, Sim::kBootloader, Sim::kReadyBit, Sim::kReadyBit));
    ASSERT_EQ(sim.WriteRegister(Sim::kBootloader, Read(sim, Sim::kBootloader) | Sim::kEnableBit), 0u);
}

// Stops at the first page that Write refuses. A result of 0 means the page was taken, not that its
// records were good.
void Send(Sim& sim, const std::vector<std::vector<uint8_t>>& pages)
{
    for (const auto& page : pages)
        ASSERT_EQ(sim.Write(page.data(), uint32_t(page.size())), 0u);
}

TEST(SimBootloaderTest, AnUpdateResetsLoadsAndStartsTheImagesSoftware)
{
    Sim sim(true, 0x0203);
    EXPECT_EQ(Read(sim, Sim::kSoftwareStatus), 1u);
    EXPECT_EQ(Read(sim, Sim::kSoftwareRevision), 0x0203u);
    // Set before the update and different from the running 0x0203, so that reading 0x0204 later
    // proves the new software started.
    sim.SetImageRevision(0x0204);
    const std::string image = MakeSRecImage("fw", 3000);
    const auto pages = Pages(image);
    // The image has to span several pages, or the split between them would go untested.
    ASSERT_GT(pages.size(), 1u);

    ASSERT_EQ(sim.WriteRegister(Sim::kKernelReset, 1), 0u);
    EXPECT_EQ(Read(sim, Sim::kSoftwareStatus), 0u);
    EXPECT_TRUE(PollFor(sim, Sim::kSoftwareRevision, 0xFFFF, 0xFFFE));
    EXPECT_EQ(sim.GetState(), Sim::State::Loader);
    // Not ready before the disable.
    EXPECT_EQ(Read(sim, Sim::kBootloader) & Sim::kReadyBit, 0u);
    // Resets a second time, now from the Loader state, which has to lead back to the same place.
    EnterLoader(sim);
    Send(sim, pages);
    EXPECT_TRUE(PollFor(sim, Sim::kBootloader, Sim::kDoneBit, Sim::kDoneBit));
    EXPECT_TRUE(PollFor(sim, Sim::kSoftwareStatus, 1, 1));
    EXPECT_EQ(Read(sim, Sim::kSoftwareRevision), 0x0204u);
    EXPECT_EQ(Read(sim, Sim::kErrorCode), 0u);
    EXPECT_EQ(Read(sim, Sim::kBootloader) & Sim::kErrorBit, 0u);
    // Header, 94 data records of 32 bytes, count, end.
    const auto records = sim.Records();
    ASSERT_EQ(records.size(), 1u + 94u + 2u);
    EXPECT_EQ(records[1].type, 3);
    // 3000 bytes need 94 data records (93 * 32 = 2976, then 24 more). Index 0 is the header, so
    // index 94 is the last data record, at address 2976.
    EXPECT_EQ(records[94].address, 93u * 32u);
    EXPECT_EQ(int(pages.size()), sim.PagesReceived());
}

TEST(SimBootloaderTest, BadPagesSetTheErrorBitWithTheirCode)
{
    const std::string good = MakeSRecImage("fw", 64);
    // Puts the text into one page as it stands. Unlike Pages it accepts text without a line end,
    // but the text must fit in the page behind the 4 header bytes.
    auto withPage = [](const std::string& lines) {
        std::vector<uint8_t> page(Sim::kPageSize, 0);
        const uint32_t header = Sim::kPageHeader;
        std::memcpy(page.data(), &header, 4);
        std::memcpy(page.data() + 4, lines.data(), lines.size());
        return std::vector<std::vector<uint8_t>>{page};
    };
    std::string badChecksum = good;
    // Changes the last checksum digit of the first line, so that '4' becomes '5'. The digit has to
    // stay hexadecimal for this case to be about the checksum: 'A' would become '@'.
    badChecksum[badChecksum.find("\r\n") - 1] ^= 1;
    // A well-formed record without data (0xFF - 0x05 = 0xFA), so only its place after the end
    // record is wrong.
    std::string afterEnd = good + "S30500000000FA\r\n";
    // The checksum holds (0xFF - 0x03 - 0x03 = 0xF9), but it counts 3 data records before one has
    // arrived.
    std::string wrongCount = "S5030003F9\r\n" + good;
    auto badHeader = withPage(good);
    badHeader[0][0] = 0xFE;

    const struct
    {
        const char* name;
        std::vector<std::vector<uint8_t>> pages;
        uint32_t code;
    } cases[] = {
        {"checksum", withPage(badChecksum), Sim::kErrChecksum},
        {"syntax", withPage("S3xx\r\n"), Sim::kErrRecord},
        {"no S", withPage("T0030000FC\r\n"), Sim::kErrRecord},
        {"line end", withPage("S9030000FC"), Sim::kErrLineEnd},
        {"count", withPage(wrongCount), Sim::kErrRecordCount},
        {"after end", withPage(afterEnd), Sim::kErrAfterEnd},
        {"header", badHeader, Sim::kErrPageHeader},
    };
    for (const auto& c : cases) {
        Sim sim;
        EnterLoader(sim);
        Send(sim, c.pages);
        // Masks both bits, so a failed image must not report done as well.
        EXPECT_EQ(Read(sim, Sim::kBootloader) & (Sim::kErrorBit | Sim::kDoneBit), Sim::kErrorBit) << c.name;
        EXPECT_EQ(Read(sim, Sim::kErrorCode), c.code) << c.name;
        EXPECT_EQ(sim.GetState(), Sim::State::Failed) << c.name;
    }

    // A page before the bootloader is ready.
    Sim early;
    // Sends straight after the reset, without the disable and the wait for ready.
    ASSERT_EQ(early.WriteRegister(Sim::kKernelReset, 1), 0u);
    Send(early, Pages(good));
    EXPECT_EQ(Read(early, Sim::kErrorCode), Sim::kErrNotReady);
}

TEST(SimBootloaderTest, KnobsStallEveryWaitOrFailTheImage)
{
    const auto pages = Pages(MakeSRecImage("fw", 64));
    {
        Sim sim;
        Sim::Faults faults;
        faults.resetNeverCompletes = true;
        // The knobs are set before the first register access, so they cover the whole sequence.
        sim.SetFaults(faults);
        ASSERT_EQ(sim.WriteRegister(Sim::kKernelReset, 1), 0u);
        EXPECT_FALSE(PollFor(sim, Sim::kSoftwareRevision, 0xFFFF, 0xFFFE));
    }
    {
        Sim sim;
        Sim::Faults faults;
        faults.readyNeverRises = true;
        sim.SetFaults(faults);
        ASSERT_EQ(sim.WriteRegister(Sim::kKernelReset, 1), 0u);
        ASSERT_TRUE(PollFor(sim, Sim::kSoftwareRevision, 0xFFFF, 0xFFFE));
        ASSERT_EQ(sim.WriteRegister(Sim::kBootloader, 0), 0u);
        EXPECT_FALSE(PollFor(sim, Sim::kBootloader, Sim::kReadyBit, Sim::kReadyBit));
    }
    {
        Sim sim;
        Sim::Faults faults;
        faults.neverDone = true;
        sim.SetFaults(faults);
        EnterLoader(sim);
        Send(sim, pages);
        // With both bits in the mask, done would count only while the error bit is clear.
        EXPECT_FALSE(PollFor(sim, Sim::kBootloader, Sim::kDoneBit | Sim::kErrorBit, Sim::kDoneBit));
    }
    {
        Sim sim;
        Sim::Faults faults;
        faults.imageError = 0x55;
        sim.SetFaults(faults);
        EnterLoader(sim);
        Send(sim, pages);
        EXPECT_TRUE(PollFor(sim, Sim::kBootloader, Sim::kErrorBit, Sim::kErrorBit));
        EXPECT_EQ(Read(sim, Sim::kErrorCode), 0x55u);
    }
    {
        Sim sim;
        Sim::Faults faults;
        faults.softwareNeverStarts = true;
        sim.SetFaults(faults);
        EnterLoader(sim);
        Send(sim, pages);
        // Done and the software's start are separate waits: the image is accepted here, yet the
        // status never becomes 1.
        EXPECT_TRUE(PollFor(sim, Sim::kBootloader, Sim::kDoneBit, Sim::kDoneBit));
        EXPECT_FALSE(PollFor(sim, Sim::kSoftwareStatus, 1, 1));
    }
    {
        Sim sim(false);
        Sim::Faults faults;
        // Reads and writes fail by register address, pages by their index from 0.
        faults.failReads = {Sim::kBootloader};
        faults.failWrites = {Sim::kKernelReset};
        faults.failPages = {0};
        faults.failCode = 0x1234;
        sim.SetFaults(faults);
        uint32_t value = 7;
        EXPECT_EQ(sim.ReadRegister(Sim::kBootloader, value), 0x1234u);
        // A failed read leaves the caller's value untouched.
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(sim.WriteRegister(Sim::kKernelReset, 1), 0x1234u);
        // The refused reset has no effect on the state.
        EXPECT_EQ(sim.GetState(), Sim::State::Idle);
        EXPECT_EQ(sim.Write(pages[0].data(), Sim::kPageSize), 0x1234u);
        const auto log = sim.AccessLog();
        // Failed accesses are logged too, in call order: the read, the write, the page.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[2].kind, Sim::Access::Page);
        EXPECT_EQ(log[2].code, 0x1234u);
    }
}

} // namespace
