/*
 * Tests the flash driver against a simulated device, from identification through programming,
 * erasing and reading back. Identification comes first: it sets the device size, and while the
 * size is 0 each operation is refused. FlashRig therefore identifies the device as it is built.
 * The tests then send pages built by Page, compare the codes of the result with MsgCodes, and look
 * at the packets and bytes that reached the simulated flash. Faults set on the probe make
 * identification or the replies go wrong.
 */
#include "probesw/core/FlashDevice.h"
#include "ProbeRig.h"
#include "kcom/RegisterAccess.h"

#include <gtest/gtest.h>

namespace {

// Builds a page whose bytes count up from fill and wrap at 256: with 0xA5 the byte at index 90 is
// 0xFF and the next is 0. Giving pages different fills makes swapped pages show up. With bytes at
// 0 the page has no data, which is how erase and read requests are made here.
ProgramFlash Page(int32_t target, int32_t address, std::size_t bytes, bool last, uint8_t fill = 0xA5)
{
    ProgramFlash p;
    p.setTarget(target);
    p.setErase(true);
    p.setAddress(address);
    std::vector<uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(fill + i);
    p.SetData(data);
    p.setLast(last);
    return p;
}

// A flash device identified against the scenario's flash record.
struct FlashRig : ProbeRig
{
    // Runs the identification at once and keeps its result, so that a test can tell a mismatch
    // from a device that matches but has no known size.
    explicit FlashRig(const SimScenario& s = SimScenario::Default()) : ProbeRig(s), flash(regs, Expected(s))
    {
        identity = flash.Identify();
    }
    // Taken from the same scenario that feeds the simulated device, so the two agree unless a test
    // overrides the device's identity.
    static IdRomEntry Expected(const SimScenario& s)
    {
        return {s.flash[0].manufacturer, s.flash[0].memoryType, s.flash[0].density};
    }
    FlashDevice flash;
    VelResStd identity;
};

// Keeps the order and the number of the messages, so comparing the vectors also catches a missing,
// extra or swapped message.
std::vector<uint32_t> MsgCodes(const VelResStd& r)
{
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < r.MsgCount(); ++i)
        codes.push_back(r.Msg(i).code);
    return codes;
}

} // namespace

// Each field is compared by itself, so a device that differs in two fields gives two messages. The
// text shows decimal values: 0x20 against 0x21 reads as 32 and 33.
TEST(FlashDevice, IdentityChecksAgainstTheRomRecord)
{
    struct Case
    {
        SimFlashRecord device;
        std::vector<uint32_t> codes;
        std::string firstDetail;
    };
    const Case cases[] = {
        {{0x20, 0xBA, 0x39}, {}, ""},
        {{0x21, 0xBA, 0x39}, {0xF01C0001}, "Expected=32,Device=33"},
        {{0x20, 0xBB, 0x3A}, {0xF01C0002, 0xF01C0003}, "Expected=186,Device=187"},
    };
    for (const Case& c : cases) {
        FlashRig rig;
        SimFlash::Faults f;
        // The rig has already identified the device once with success. The second Identify below
        // must therefore also bring the size back from 256 to 0 when it fails.
        f.overrideIdentity = true;
        f.identity = c.device;
        rig.probe.SetFlashFaults(f);
        const VelResStd r = rig.flash.Identify();
        EXPECT_EQ(MsgCodes(r), c.codes);
        if (!c.codes.empty()) {
            EXPECT_EQ(r.Msg(0).text, c.firstDetail);
            EXPECT_EQ(r.Msg(0).severity, StatusSeverity::Critical);
        }
        EXPECT_EQ(rig.flash.getSize(), c.codes.empty() ? 256u : 0u);
    }

    FlashRig slow;
    SimFlash::Faults f;
    f.identifyNeverDone = true;
    slow.probe.SetFlashFaults(f);
    // Drops the accesses of the rig's own identification, so that the count below covers this one
    // call.
    slow.probe.ClearLog();
    EXPECT_EQ(MsgCodes(slow.flash.Identify()), std::vector<uint32_t>{0xF01C0000});
    // The wait is bounded: after 100 reads of the status register Identify gives up with a code of
    // its own.
    EXPECT_EQ(slow.probe.CountAccesses(0x00D7, false), 100u);
}

// Each page gets the same refusal, unlike the pages that follow a failed page on an identified
// device, which are dropped without a message until the last one.
TEST(FlashDevice, AnUnidentifiedDeviceFailsEveryOperation)
{
    // The identity matches the ROM, but density 0x38 has no known size.
    SimScenario s = SimScenario::Default();
    s.flash[0].density = 0x38;
    FlashRig rig(s);
    EXPECT_EQ(rig.identity.MsgCount(), 0u);
    ASSERT_EQ(rig.flash.getSize(), 0u);
    // A baseline instead of 0, so that packets sent while the rig was built do not count.
    const uint32_t packets = rig.probe.FlashPacketCount();
    for (int page = 0; page < 3; ++page) {
        const VelResStd r = rig.flash.ProgramPage(Page(1, page * 256, 256, page == 2));
        EXPECT_EQ(MsgCodes(r), std::vector<uint32_t>{0xF01C0000}) << "page " << page;
    }
    EXPECT_EQ(MsgCodes(rig.flash.Erase(Page(1, 0, 0, false))), std::vector<uint32_t>{0xF01C0000});
    const auto read = rig.flash.ReadPage(Page(3, 0, 0, false));
    EXPECT_TRUE(read.HasCritical());
    EXPECT_TRUE(read.getValue().empty());
    EXPECT_EQ(rig.probe.FlashPacketCount(), packets) << "nothing reaches the interpreter";
}

// The low byte of the first word is the padded length less one: 256 bytes give 0xFF, and 100 bytes
// go as 112 and give 0x6F. A last page adds 0x00800000. The second word is the section start plus
// the page address, so address 0 in section 3 becomes 0xFFF000 and in section 2 becomes 0x1000000.
TEST(FlashDevice, PageCommandWords)
{
    struct Case
    {
        const char* name;
        int32_t target;
        int32_t address;
        std::size_t bytes;
        bool last;
        uint32_t word0;
        uint32_t word1;
    };
    const Case cases[] = {
        {"0x1100, 256 bytes, last", 1, 0x1100, 256, true, 0x318001FF, 0x1100},
        {"64 KiB block start", 1, 0x10000, 256, false, 0x312001FF, 0x10000},
        {"last block below the upper half", 1, 0xFF1000, 256, false, 0x314001FF, 0xFF1000},
        {"section 3", 3, 0, 256, false, 0x315001FF, 0xFFF000},
        {"section 2 start", 2, 0, 256, false, 0x312001FF, 0x1000000},
        {"100 bytes go as 112", 1, 0x200, 100, false, 0x3100016F, 0x200},
    };
    for (const Case& c : cases) {
        FlashRig rig;
        const VelResStd r = rig.flash.ProgramPage(Page(c.target, c.address, c.bytes, c.last));
        EXPECT_EQ(r.MsgCount(), 0u) << c.name;
        const std::vector<uint32_t> packet = rig.probe.FlashLastPacket();
        // Data goes out in blocks of 16 bytes, which is four words. For 100 bytes that is 115 / 16
        // = 7 blocks and 28 words, for 256 bytes 16 blocks and 64 words. The two command words
        // come on top.
        const std::size_t dataWords = (c.bytes + 15) / 16 * 4;
        ASSERT_EQ(packet.size(), 2 + dataWords) << c.name;
        EXPECT_EQ(packet[0], c.word0) << c.name;
        EXPECT_EQ(packet[1], c.word1) << c.name;
        const auto page = Page(c.target, c.address, c.bytes, c.last).getData();
        EXPECT_EQ(rig.probe.FlashBytes(c.word1, c.bytes), page) << c.name;
        // Reads the byte right after the page's data. With 100 bytes this is the first of the 12
        // padding bytes.
        EXPECT_EQ(rig.probe.FlashBytes(c.word1 + static_cast<uint32_t>(c.bytes), 1)[0], 0xFF)
            << "the padding leaves the flash erased";
    }
}

// Once a page fails, the rest of its image must not be written, as it would leave a flash with a
// hole. The driver drops those pages quietly and reports once, at the last page.
TEST(FlashDevice, AFailedImageIsDiscardedUntilItEndsOrANewImageStarts)
{
    FlashRig rig;
    // A misaligned first page, then the image's further pages.
    EXPECT_EQ(MsgCodes(rig.flash.ProgramPage(Page(1, 0x80, 256, false))), std::vector<uint32_t>{0xF01C0006});
    // Taken after the failed page, so the comparison below covers just the discarded ones.
    const uint32_t packets = rig.probe.FlashPacketCount();
    EXPECT_EQ(rig.flash.ProgramPage(Page(1, 0x180, 256, false)).MsgCount(), 0u);
    EXPECT_EQ(rig.flash.ProgramPage(Page(1, 0x280, 256, false)).MsgCount(), 0u);
    const VelResStd last = rig.flash.ProgramPage(Page(1, 0x380, 256, true));
    ASSERT_EQ(MsgCodes(last), std::vector<uint32_t>{0xF01C0009});
    // Counts the pages at 0x180, 0x280 and 0x380. The misaligned page that failed had its own
    // message and is not among them.
    EXPECT_EQ(last.Msg(0).text, "Discarded pages=3");
    EXPECT_EQ(rig.probe.FlashPacketCount(), packets) << "discarded pages send nothing";
    EXPECT_FALSE(rig.flash.IsDiscarding());

    // The next image programs.
    EXPECT_EQ(rig.flash.ProgramPage(Page(1, 0x20000, 256, false, 1)).MsgCount(), 0u);
    EXPECT_EQ(rig.flash.ProgramPage(Page(1, 0x20100, 256, true, 2)).MsgCount(), 0u);
    EXPECT_EQ(rig.probe.FlashBytes(0x20100, 256), Page(1, 0x20100, 256, true, 2).getData());

    // A failed image cut short: a new one at the section start ends the discarding.
    const std::vector<uint32_t> misaligned{0xF01C0006};
    EXPECT_EQ(MsgCodes(rig.flash.ProgramPage(Page(1, 0x40, 256, false))), misaligned);
    EXPECT_EQ(rig.flash.ProgramPage(Page(1, 0x140, 256, false)).MsgCount(), 0u);
    EXPECT_TRUE(rig.flash.IsDiscarding());
    // No last page came for the failed image, so the discarding is still on. Address 0 of the
    // section marks a new image, which is programmed without any message about the old one.
    EXPECT_EQ(rig.flash.ProgramPage(Page(2, 0, 256, false, 3)).MsgCount(), 0u);
    EXPECT_EQ(rig.flash.ProgramPage(Page(2, 0x100, 256, true, 4)).MsgCount(), 0u);
    EXPECT_EQ(rig.probe.FlashBytes(0x1000000, 256), Page(2, 0, 256, false, 3).getData());
    EXPECT_EQ(rig.probe.FlashBytes(0x1000100, 256), Page(2, 0x100, 256, true, 4).getData());

    const VelResStd tooLarge = rig.flash.ProgramPage(Page(1, 0x30000, 257, true));
    ASSERT_EQ(MsgCodes(tooLarge), std::vector<uint32_t>{0xF01C0005});
    // The size in the text is the padded one: 257 bytes round up to 17 blocks of 16, which is 272.
    EXPECT_EQ(tooLarge.Msg(0).text, "Size=272");
    // A page that fails itself starts the discarding even when it is marked as last.
    EXPECT_TRUE(rig.flash.IsDiscarding());
}

// The address in the text is decimal, so 0x80 appears as 128. A page of 65536 bytes has a size
// that becomes 0 when cut to 16 bits, yet it must be refused as too large.
TEST(FlashDevice, MisalignedTextAndA64KiBPageAreRefused)
{
    FlashRig rig;
    const VelResStd r = rig.flash.ProgramPage(Page(1, 0x80, 16, false));
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.Msg(0).text, "128not aligned on 256bytes boundary.");

    FlashRig big;
    const uint32_t packets = big.probe.FlashPacketCount();
    EXPECT_EQ(MsgCodes(big.flash.ProgramPage(Page(1, 0, 65536, true))), std::vector<uint32_t>{0xF01C0005})
        << "a 64 KiB buffer is not an empty page";
    EXPECT_EQ(big.probe.FlashPacketCount(), packets);
}

// Section limits depend on the device size. Section 3 starts at 0x1FFF000 on the 512 device and at
// 0xFFF000 on the 256 one, and its end address is inclusive, which makes it 4 KiB long.
TEST(FlashDevice, SectionsAndErase)
{
    SimScenario s = SimScenario::Default();
    s.flash[0].density = 0x3A;
    FlashRig rig512(s);
    ASSERT_EQ(rig512.flash.getSize(), 512u);
    EXPECT_EQ(rig512.flash.SelectSection(3).MsgCount(), 0u);
    EXPECT_EQ(rig512.flash.getSectionStart(), 0x1FFF000u);
    EXPECT_EQ(rig512.flash.getSectionEnd(), 0x1FFFFFFu);

    FlashRig rig;
    EXPECT_EQ(rig.flash.Erase(Page(2, 0, 0, false)).MsgCount(), 0u);
    // An erase sends three words: the command, the section's first address and an end address.
    EXPECT_EQ(rig.probe.FlashLastPacket(), (std::vector<uint32_t>{0x30800000, 0x1000000, 0x1EB7FFF}));

    const uint32_t packets = rig.probe.FlashPacketCount();
    const VelResStd bad = rig.flash.Erase(Page(4, 0, 0, false));
    ASSERT_EQ(MsgCodes(bad), std::vector<uint32_t>{0xF01C0004});
    EXPECT_EQ(bad.Msg(0).text, "Section index=4");
    EXPECT_EQ(rig.probe.FlashPacketCount(), packets) << "an invalid section sends nothing";
}

// Writes pages at 0x40000, 0x40100 and 0x40200 with fills 0, 7 and 14, so a page read from the
// wrong place cannot match.
TEST(FlashDevice, ProgrammedImageReadsBackEqual)
{
    FlashRig rig;
    std::vector<uint8_t> image;
    for (int page = 0; page < 3; ++page) {
        const ProgramFlash p = Page(1, 0x40000 + page * 256, 256, page == 2, static_cast<uint8_t>(page * 7));
        image.insert(image.end(), p.getData().begin(), p.getData().end());
        EXPECT_EQ(rig.flash.ProgramPage(p).MsgCount(), 0u);
    }
    std::vector<uint8_t> back;
    for (int page = 0; page < 3; ++page) {
        const auto r = rig.flash.ReadPage(Page(1, 0x40000 + page * 256, 0, false));
        EXPECT_EQ(r.MsgCount(), 0u);
        back.insert(back.end(), r.getValue().begin(), r.getValue().end());
    }
    EXPECT_EQ(back, image);
}

TEST(FlashDevice, ReplyFaults)
{
    struct Case
    {
        const char* name;
        SimFlash::Faults faults;
        bool erase; // else a last page program
        std::vector<uint32_t> codes;
        // Compared with the last message alone. The device failure row has two messages, and its
        // sector address is in the second.
        std::string lastDetail;
    };
    // Turns a setter into a Faults value with one fault switched on and the rest at their
    // defaults, so that a row shows the effect of a single fault.
    auto make = [](auto setter) {
        SimFlash::Faults f;
        setter(f);
        return f;
    };
    const Case cases[] = {
        {"verify mismatch", make([](auto& f) { f.verifyFails = true; }), false, {0xF01C000D}, "Page Program"},
        {"restricted program",
         make([](auto& f) { f.restricted = true; }),
         false,
         {0xF01C000B},
         "Page Program"},
        {"device failure on erase",
         make([](auto& f) { f.deviceFailure = true; }),
         true,
         {0xF01C000A, 0xF01C000C},
         "sector address=0x00000000"},
        {"discarded commands", make([](auto& f) { f.discardedCount = 5; }), true, {0xF01C000E}, "count=5"},
        {"overflow", make([](auto& f) { f.overflow = true; }), true, {0xF01D0003}, "Index=0"},
        {"still busy", make([](auto& f) { f.stuckBusy = true; }), false, {0xF01D0001}, ""},
        {"never done", make([](auto& f) { f.neverDone = true; }), true, {0xF01D0002}, "Index=0"},
        {"no reply to an erase", make([](auto& f) { f.noReply = true; }), true, {0xF01D0002}, ""},
        {"no reply to the last page", make([](auto& f) { f.noReply = true; }), false, {0xF01D0002}, ""},
    };
    for (const Case& c : cases) {
        FlashRig rig;
        rig.probe.SetFlashFaults(c.faults);
        // Shortens the wait for a reply to three polls, so that the rows in which no complete
        // reply arrives give up quickly.
        rig.flash.getInterpreter().SetReplyPolls(3);
        const VelResStd r =
            c.erase ? rig.flash.Erase(Page(1, 0, 0, false)) : rig.flash.ProgramPage(Page(1, 0, 256, true));
        EXPECT_EQ(MsgCodes(r), c.codes) << c.name;
        if (r.MsgCount()) {
            EXPECT_EQ(r.LastMsg()->text, c.lastDetail) << c.name;
        }
    }
}

// A page of 256 bytes is 64 words, and two more precede them, so 66 words are expected. A reply of
// 10 must be refused as a whole: the value stays empty instead of holding part of a page.
TEST(FlashDevice, ReadRepliesAreChecked)
{
    FlashRig rig;
    SimFlash::Faults f;
    f.shortReadReply = true;
    rig.probe.SetFlashFaults(f);
    const auto r = rig.flash.ReadPage(Page(1, 0, 0, false));
    ASSERT_EQ(MsgCodes(r), std::vector<uint32_t>{0xF01C000A});
    EXPECT_EQ(r.Msg(0).text, "Page Read reply words=10, expected=66");
    EXPECT_TRUE(r.getValue().empty());

    FlashDevice& flash = rig.flash;
    // Feeds a reply straight to the decoder, without a command. The command index is the top byte
    // of the first word, here 0x33.
    const VelResStd unknown = flash.DecodeReply({0x33100000});
    ASSERT_EQ(unknown.MsgCount(), 1u);
    EXPECT_EQ(unknown.Msg(0).text, "command index=0x33");
}
