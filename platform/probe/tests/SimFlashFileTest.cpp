/*
 * Pins down the byte layout of a saved flash, the refusal of malformed files, and the moments at
 * which a probe model writes and reloads its file. The first two tests work on byte vectors alone.
 * The last one runs several models in turn over one path: the second and third blocks start from
 * what the block before them left on disk, while the fourth puts its own file there, so the blocks
 * must stay in this order.
 */
#include "platform/probe/SimFlashFile.h"
#include "SimTestRig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

SimFlashFile::Pages::value_type::second_type Filled(uint8_t fill)
{
    SimFlashFile::Pages::value_type::second_type page;
    page.fill(fill);
    return page;
}

// A folder of the test's own, gone with it.
struct TempFolder
{
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "uls-simflash-XXXXXX").string();
        // mkdtemp replaces the X's inside the string itself, which is why it needs a writable
        // buffer. On failure the path stays empty, and the test asserts on that before using it.
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        // With an error_code a failed removal is reported there and ignored, instead of being
        // thrown as a filesystem error out of a destructor.
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string path;
};

TEST(SimFlashFile, GoldenBytesLeaveErasedPagesOut)
{
    SimFlashFile::Pages pages;
    pages[2] = Filled(0xFF); // erased: not in the file
    pages[1] = Filled(0x00);
    pages[1][0] = 0xA5;
    pages[0x1FFF] = Filled(0x3C);
    const std::vector<uint8_t> bytes = SimFlashFile::Encode(0x2000000, pages);
    // 12 header bytes (magic, device size, page count), then for each stored page a 4-byte address
    // and 4096 bytes of data. Three pages went in, but the erased one is not counted.
    ASSERT_EQ(bytes.size(), 12u + 2 * (4 + 4096));
    const std::vector<uint8_t> header{'U', 'L', 'S', 'F', 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), header);
    const std::vector<uint8_t> first{0x00, 0x10, 0x00, 0x00, 0xA5, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 18), first);
    const std::size_t second = 12 + 4 + 4096;
    // The address is in bytes and little-endian: page 0x1FFF times 0x1000 is 0x01FFF000, the last
    // page of a 0x2000000-byte device.
    const std::vector<uint8_t> secondHead{0x00, 0xF0, 0xFF, 0x01, 0x3C};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + second, bytes.begin() + second + 5), secondHead);
    EXPECT_EQ(bytes.back(), 0x3C);

    uint32_t size = 0;
    SimFlashFile::Pages read;
    ASSERT_TRUE(SimFlashFile::Decode(bytes, size, read));
    EXPECT_EQ(size, 0x2000000u);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at(1), pages.at(1));
    EXPECT_EQ(read.at(0x1FFF), pages.at(0x1FFF));
    // The range starts on the last byte of page 0, which is not in the map and so reads as erased,
    // and runs on into page 1 with its 0xA5 marker.
    EXPECT_EQ(SimFlashFile::Bytes(read, 0x0FFF, 3), (std::vector<uint8_t>{0xFF, 0xA5, 0x00}));
    EXPECT_EQ(SimFlashFile::Bytes(read, 0x2000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(SimFlashFile, DecodeRefusesWhatIsNotSuchAFileWhole)
{
    SimFlashFile::Pages pages;
    pages[3] = Filled(0x11);
    pages[4] = Filled(0x22);
    const std::vector<uint8_t> good = SimFlashFile::Encode(0x10000, pages);
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // The good file holds pages at 0x3000 and 0x4000. The out-of-order case turns the second
    // address into 0x3000 as well, so a repeated page is refused too. The last case shrinks the
    // device to 0x4000 bytes, which puts the second page just past its end.
    const std::vector<Case> cases = {
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
        {"another magic", [](std::vector<uint8_t>& b) { b[3] = 'X'; }},
        {"cut in a page", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"a byte too many", [](std::vector<uint8_t>& b) { b.push_back(0); }},
        {"a page count too high", [](std::vector<uint8_t>& b) { b[8] = 3; }},
        {"an unaligned page", [](std::vector<uint8_t>& b) { b[12] = 1; }},
        {"pages out of order", [](std::vector<uint8_t>& b) { b[12 + 4 + 4096 + 1] = 0x30; }},
        {"a page beyond the device", [](std::vector<uint8_t>& b) { b[4] = 0x00, b[5] = 0x40, b[6] = 0; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.spoil(bytes);
        // Both outputs start with recognisable content, so a Decode that filled them in before
        // finding the error would be noticed.
        uint32_t size = 7;
        SimFlashFile::Pages read;
        read[9] = Filled(0);
        EXPECT_FALSE(SimFlashFile::Decode(bytes, size, read)) << c.what;
        EXPECT_EQ(size, 7u) << c.what << ": left as it was";
        EXPECT_EQ(read.size(), 1u) << c.what;
    }
}

TEST(SimFlashFile, AKeptFlashIsWrittenWhenAProgramEndsAndLoadedByTheNextModel)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string path = folder.path + "/probe";
    std::vector<uint32_t> page{0x31000100u | 0xFF | (1u << 22), 0x3000};
    // Each byte equals its offset in the page: word 0 holds 00 01 02 03 and word 63 holds FC FD FE
    // FF, with no carry between bytes.
    for (int i = 0; i < 64; ++i)
        page.push_back(0x03020100u + 0x04040404u * uint32_t(i));
    {
        SimTestRig rig;
        rig.probe.KeepFlashIn(path);
        EXPECT_FALSE(fs::exists(path)) << "nothing is written before a program ends";
        rig.SendPacket(page);
        EXPECT_FALSE(fs::exists(path)) << "an image ends with its last page";
        std::vector<uint32_t> last = page;
        last[0] |= 1u << 23;
        last[1] = 0x3100;
        rig.SendPacket(last);
        ASSERT_FALSE(rig.WaitReply().empty());
        uint32_t size = 0;
        SimFlashFile::Pages pages;
        ASSERT_TRUE(SimFlashFile::Load(path, size, pages));
        EXPECT_EQ(size, rig.probe.FlashUpperHalf() * 2);
        // The first packet programmed 0xFE and 0xFF at 0x30FE. The second still carries bit 22,
        // which erases the surrounding sector before programming 0x3100, so only the second page's
        // bytes remain.
        EXPECT_EQ(SimFlashFile::Bytes(pages, 0x30FE, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x01}));
    }
    {
        // The next model of the same device holds it, the scenario's feature page too.
        SimTestRig rig;
        // Taken before the file is loaded, so that the comparison below shows the load left the
        // feature page as the scenario made it.
        const std::vector<uint8_t> feature = rig.probe.FlashBytes(rig.probe.FlashUpperHalf() - 4096, 54);
        rig.probe.KeepFlashIn(path);
        EXPECT_EQ(rig.probe.FlashBytes(0x3100, 5), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03, 0x04}));
        EXPECT_EQ(rig.probe.FlashBytes(rig.probe.FlashUpperHalf() - 4096, 54), feature);
        // An erase is a program's end too.
        rig.SendPacket({0x30800000u, 0x3000, 0x3FFF});
        ASSERT_FALSE(rig.WaitReply().empty());
    }
    {
        SimTestRig rig;
        rig.probe.KeepFlashIn(path);
        EXPECT_EQ(rig.probe.FlashBytes(0x3100, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    }
    {
        // Another device's file is not this flash's content.
        SimScenario other = SimScenario::Default();
        // Picks whichever of the two densities the default scenario does not have, so the devices
        // differ whatever the default is.
        other.flash.front().density = other.flash.front().density == 0x3A ? 0x39 : 0x3A;
        SimFlashFile::Pages pages;
        pages[0] = Filled(0x00);
        ASSERT_TRUE(SimFlashFile::Save(path, SimProbe().FlashUpperHalf() * 2, pages));
        SimTestRig rig(other);
        rig.probe.KeepFlashIn(path);
        // The file on disk has zeros at address 0. Reading 0xFF shows that it was not taken over.
        EXPECT_EQ(rig.probe.FlashBytes(0, 1), (std::vector<uint8_t>{0xFF}));
    }
}

} // namespace
